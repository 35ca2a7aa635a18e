// The tests' own helpers, where a fault would hide faults elsewhere: the ready line of a child
// process, the simulator's listening line, the CSV reader, and the count of threads left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clean_state_test.h"
#include "tests/support/csv_file.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::CsvEnd;
using test_support::CsvError;
using test_support::CsvRow;
using test_support::TempDir;

// --- The listening line ---------------------------------------------------------------------

struct ListeningCase {
    const char* name;
    const char* line;
    int port;  // 0: refused
};

void PrintTo(const ListeningCase& c, std::ostream* os) { *os << c.name; }

const ListeningCase kListeningCases[] = {
    {"loopback", "listening on 127.0.0.1:5555", 5555},
    {"highest_port", "listening on 127.0.0.1:65535", 65535},
    {"other_loopback_address", "listening on 127.1.2.3:1", 1},
    {"port_0", "listening on 127.0.0.1:0", 0},
    {"port_beyond_16_bits", "listening on 127.0.0.1:65536", 0},
    {"no_port", "listening on 127.0.0.1:", 0},
    {"no_colon", "listening on 127.0.0.1", 0},
    {"text_after_the_port", "listening on 127.0.0.1:5555 (udp)", 0},
    {"signed_port", "listening on 127.0.0.1:+5555", 0},
    {"three_octets", "listening on 127.0.1:5555", 0},
    {"five_octets", "listening on 127.0.0.1.1:5555", 0},
    {"octet_beyond_255", "listening on 127.0.0.256:5555", 0},
    {"empty_octet", "listening on 127..0.1:5555", 0},
    {"host_name", "listening on localhost:5555", 0},
    {"text_before", "ecu_sim listening on 127.0.0.1:5555", 0},
    {"other_words", "listening at 127.0.0.1:5555", 0},
    {"carriage_return", "listening on 127.0.0.1:5555\r", 0},
};

class ListeningLine : public ::testing::TestWithParam<ListeningCase> {};

TEST_P(ListeningLine, gives_the_port_of_exactly_that_line) {
    const auto parsed = test_support::parseListeningLine(GetParam().line);
    if (GetParam().port == 0) {
        EXPECT_FALSE(parsed.has_value()) << parsed->port;
    } else {
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->port, GetParam().port);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ListeningLine, ::testing::ValuesIn(kListeningCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The ready line of a process ------------------------------------------------------------

struct ReadyCase {
    const char* name;
    const char* script;        // run by /bin/sh -c
    const char* line;          // the line given; null when it must fail
    const char* failureWords;  // in the failure
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

const ReadyCase kReadyCases[] = {
    {"first_line", "echo 'listening on 127.0.0.1:7'; echo more; sleep 30",
     "listening on 127.0.0.1:7", nullptr},
    {"written_in_pieces", "printf 'listening '; sleep 0.2; printf 'on 1.2.3.4:9\\n'; sleep 30",
     "listening on 1.2.3.4:9", nullptr},
    {"line_then_exit", "echo 'listening on 127.0.0.1:8'", "listening on 127.0.0.1:8", nullptr},
    {"another_first_line", "echo starting; echo 'listening on 127.0.0.1:7'; sleep 30", nullptr,
     "the first line is not"},
    {"exit_before_the_line", "echo 'no such file' >&2; exit 3", nullptr,
     "ended with code 3 before its line \"listening on ...\"; standard error:\nno such file"},
    {"exit_with_half_a_line", "printf 'listening on 127.0.0.1:7'", nullptr, "ended with code 0"},
    {"silence", "echo waiting >&2; sleep 30", nullptr, "within 1000 ms; standard error:\nwaiting"},
};

class ReadyLine : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReadyLine, is_the_first_whole_line_or_a_failure_with_standard_error) {
    const ReadyCase& c = GetParam();
    TempDir dir;
    test_support::Subprocess process({"/bin/sh", "-c", c.script}, dir.file("out"), dir.file("err"));
    const test_support::ReadyLine ready =
        process.waitForReadyLine("listening on ", c.line != nullptr ? 10000ms : 1000ms);
    if (c.line != nullptr) {
        EXPECT_TRUE(ready) << ready.failure;
        EXPECT_EQ(ready.line, c.line);
    } else {
        EXPECT_FALSE(ready);
        EXPECT_NE(ready.failure.find(c.failureWords), std::string::npos) << ready.failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, ReadyLine, ::testing::ValuesIn(kReadyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Subprocess, dropped_while_running_is_killed_and_reaped) {
    TempDir dir;
    pid_t pid = 0;
    {
        test_support::Subprocess process({"/bin/sleep", "30"}, dir.file("out"), dir.file("err"));
        pid = process.pid();
        EXPECT_FALSE(process.wait(0ms).has_value());
    }
    // Reaped: no zombie left under the id, nor any child to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// --- The CSV reader -------------------------------------------------------------------------

const std::string kHeader = "time_ns,daq,name,value,unit\n";

TEST(ValueCsv, reads_every_field_with_quoted_units) {
    TempDir dir;
    const std::string path = dir.write("v.csv", kHeader +
                                                    "1700000000000000001,0,counter_u8,17,\n"
                                                    "-5,-1,pressure,101.25,kPa\n"
                                                    "7,2,odd,1e+06,\"a,b\"\"c\"\n"
                                                    "8,3,multi,nan,\"line\nend\"\n");
    const std::vector<CsvRow> rows = test_support::readValueCsv(path);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].timeNs, 1700000000000000001);
    EXPECT_EQ(rows[0].daq, 0);
    EXPECT_EQ(rows[0].name, "counter_u8");
    EXPECT_EQ(rows[0].value, "17");
    EXPECT_EQ(rows[0].unit, "");
    EXPECT_EQ(rows[0].line, 2u);
    EXPECT_EQ(rows[1].timeNs, -5);
    EXPECT_EQ(rows[1].daq, -1);
    EXPECT_EQ(rows[1].number(), 101.25);
    EXPECT_EQ(rows[1].unit, "kPa");
    EXPECT_EQ(rows[2].number(), 1e6);
    EXPECT_EQ(rows[2].unit, "a,b\"c");
    EXPECT_EQ(rows[3].unit, "line\nend");
    EXPECT_EQ(rows[3].line, 5u);
}

TEST(ValueCsv, a_header_alone_is_a_file_without_values) {
    TempDir dir;
    EXPECT_TRUE(test_support::readValueCsv(dir.write("v.csv", kHeader)).empty());
}

struct MalformedCase {
    const char* name;
    std::string text;
    const char* words;  // in the error
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

const MalformedCase kMalformedCases[] = {
    {"empty_file", "", "not the header"},
    {"other_header", "time,daq,name,value,unit\n1,0,a,1,\n", "not the header"},
    {"header_without_unit", "time_ns,daq,name,value\n1,0,a,1\n", "not the header"},
    {"four_fields", kHeader + "1,0,a,1\n", ":2: 4 fields, not 5"},
    {"six_fields", kHeader + "1,0,a,1,,\n", "6 fields"},
    {"empty_line", kHeader + "1,0,a,1,\n\n", ":3: 1 fields"},
    {"time_not_a_number", kHeader + "x,0,a,1,\n", "time_ns"},
    {"time_with_a_fraction", kHeader + "1.5,0,a,1,\n", "time_ns"},
    {"daq_not_a_number", kHeader + "1,zero,a,1,\n", "daq"},
    {"no_name", kHeader + "1,0,,1,\n", "no name"},
    {"no_value", kHeader + "1,0,a,,\n", "no value"},
    {"quote_inside_a_field", kHeader + "1,0,a,1,k\"Pa\n", "quote"},
    {"carriage_return_line_end", kHeader + "1,0,a,1,kPa\r\n", "carriage return"},
    {"text_after_the_quotes", kHeader + "1,0,a,1,\"kPa\"x\n", "after a closing quote"},
    {"last_line_without_its_end", kHeader + "1,0,a,1,\n2,0,a,2,", ":3: no line end"},
    {"quotes_never_closed", kHeader + "1,0,a,1,\"kPa\n", "no line end"},
};

class MalformedCsv : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCsv, is_refused_naming_the_line) {
    TempDir dir;
    const std::string path = dir.write("v.csv", GetParam().text);
    try {
        test_support::readValueCsv(path);
        ADD_FAILURE() << "read without an error";
    } catch (const CsvError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().words), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedCsv, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValueCsv, a_value_that_is_no_number_is_refused_when_asked_for_as_one) {
    TempDir dir;
    const std::vector<CsvRow> rows =
        test_support::readValueCsv(dir.write("v.csv", kHeader + "1,0,a,12abc,\n"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_THROW(rows[0].number(), CsvError);
}

struct CutShortCase {
    const char* name;
    std::string text;
    size_t rows;
    const char* left;
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

const CutShortCase kCutShortCases[] = {
    {"nothing_written", "", 0, ""},
    {"half_the_header", "time_ns,da", 0, "time_ns,da"},
    {"whole_file", kHeader + "1,0,a,1,\n", 1, ""},
    {"last_line_cut", kHeader + "1,0,a,1,\n2,0,a", 1, "2,0,a"},
    {"cut_inside_quotes", kHeader + "1,0,a,1,\n2,0,a,2,\"k", 1, "2,0,a,2,\"k"},
};

class CutShortCsv : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(CutShortCsv, is_read_up_to_its_last_whole_line) {
    TempDir dir;
    size_t rows = 0;
    const std::string left = test_support::forEachCsvRow(
        dir.write("v.csv", GetParam().text), CsvEnd::MayBeCutShort, [&](const CsvRow&) { ++rows; });
    EXPECT_EQ(rows, GetParam().rows);
    EXPECT_EQ(left, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Files, CutShortCsv, ::testing::ValuesIn(kCutShortCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValueCsv, a_cut_short_file_still_refuses_a_malformed_whole_line) {
    TempDir dir;
    EXPECT_THROW(test_support::forEachCsvRow(dir.write("v.csv", kHeader + "1,0,a\n2,0"),
                                             CsvEnd::MayBeCutShort, [](const CsvRow&) {}),
                 CsvError);
}

// --- Threads left behind --------------------------------------------------------------------

TEST(ThreadsLeft, names_a_running_thread_and_none_once_it_is_joined) {
    test_support::startRuntimeHelperThreads();
    const std::set<int> before = test_support::processThreadIds();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) std::this_thread::sleep_for(1ms);
    });
    // Not waited for: a thread that keeps running must be named even after the grace time.
    EXPECT_NE(test_support::threadsLeftSince(before), "");
    stop.store(true);
    worker.join();
    EXPECT_EQ(test_support::threadsLeftSince(before), "");
}

}  // namespace
