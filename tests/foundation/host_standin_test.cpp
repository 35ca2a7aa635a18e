// The host runtime stand-in: variables, the line reader and tokenizer, name registration.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/standin/tovrix_standin.h"
#include "host/tovrix_host.h"
#include "tests/support/clean_state_test.h"
#include "tests/support/state_host_standin.h"

namespace {

namespace fs = std::filesystem;
namespace standin = tovrix_standin;

using HostStandin = test_support::CleanStateTest<test_support::HostStandinState>;

daq_variable bind(const char* name) {
    variable_id id{};
    EXPECT_EQ(find_variable(name, &id), 0) << name;
    void* address = get_vrbl_adr(id);
    EXPECT_NE(address, nullptr);
    daq_variable record{};
    daq_variable_setup(&record, &id, address);
    return record;
}

TEST_F(HostStandin, variables_are_bound_written_and_read_back) {
    ASSERT_TRUE(standin::define_variable("rpm", TVX_KIND_INTEGER, "xcpdaq"));
    ASSERT_TRUE(standin::define_variable("lambda", TVX_KIND_REAL, "other", 1));
    EXPECT_FALSE(standin::define_variable("bad", 4));
    EXPECT_FALSE(standin::define_variable("", 2));

    daq_variable rpm = bind("rpm");
    EXPECT_EQ(rpm.kind, TVX_KIND_INTEGER);
    ASSERT_NE(rpm.object, nullptr);
    EXPECT_STREQ(static_cast<tvx_integer_object*>(rpm.object)->task_name, "xcpdaq");
    daq_variable lambda = bind("lambda");
    EXPECT_EQ(lambda.kind, TVX_KIND_REAL);
    EXPECT_EQ(static_cast<tvx_real_object*>(lambda.object)->measured_flag, 1);

    timespec t{100, 200};
    set_daq_integer(&rpm, -1234, &t);
    timespec u{101, 5};
    set_daq_real(&lambda, &u, 0.98);
    set_daq_real(&lambda, &u, 1.02);

    standin::VariableState r = standin::read_variable("rpm");
    EXPECT_TRUE(r.exists);
    EXPECT_EQ(r.integerValue, -1234);
    EXPECT_EQ(r.sampleTime.tv_sec, 100);
    EXPECT_EQ(r.sampleTime.tv_nsec, 200);
    EXPECT_EQ(r.writes, 1u);
    standin::VariableState l = standin::read_variable("lambda");
    EXPECT_DOUBLE_EQ(l.realValue, 1.02);
    EXPECT_EQ(l.writes, 2u);
    EXPECT_EQ(standin::total_writes(), 3u);
    EXPECT_FALSE(standin::read_variable("unknown").exists);

    variable_id id{};
    EXPECT_NE(find_variable("unknown", &id), 0);
}

TEST_F(HostStandin, observer_sees_every_write_on_the_writing_thread) {
    standin::define_variable("counter", TVX_KIND_INTEGER);
    daq_variable record = bind("counter");
    std::atomic<int> seen{0};
    std::atomic<int32_t> last{0};
    standin::set_write_observer([&](const standin::Write& w) {
        last = w.integerValue;
        ++seen;
    });
    std::thread writer([&] {
        timespec t{1, 0};
        for (int i = 1; i <= 1000; ++i) set_daq_integer(&record, i, &t);
    });
    // Readers on another thread always see a complete write.
    for (int i = 0; i < 200; ++i) {
        standin::VariableState s = standin::read_variable("counter");
        EXPECT_EQ(static_cast<double>(s.integerValue), s.realValue);
    }
    writer.join();
    EXPECT_EQ(seen.load(), 1000);
    EXPECT_EQ(last.load(), 1000);
    standin::set_write_observer({});
}

TEST_F(HostStandin, faults_make_each_operation_fail) {
    standin::define_variable("v", TVX_KIND_REAL);
    int status = 0;
    EXPECT_NE(link_to_memory(1, nullptr), 0);
    standin::set_fault(standin::Fault::HostNotRunning, true);
    EXPECT_EQ(link_to_memory(1, nullptr), 0);
    standin::set_fault(standin::Fault::EventAttachFails, true, 7);
    EXPECT_EQ(event_attach("config", 50, &status), 7);
    standin::set_fault(standin::Fault::NameAttachFails, true);
    EXPECT_EQ(SrrNameAttach(0, "faulty"), -1);
    standin::set_fault(standin::Fault::VariableNotFound, true, 9);
    variable_id id{};
    EXPECT_EQ(find_variable("v", &id), 9);
    standin::set_fault(standin::Fault::VariableNotFound, false);
    ASSERT_EQ(find_variable("v", &id), 0);
    standin::set_fault(standin::Fault::NoVariableAddress, true);
    EXPECT_EQ(get_vrbl_adr(id), nullptr);
    standin::set_fault(standin::Fault::NoVariableAddress, false);
    standin::set_fault(standin::Fault::SetupWithoutObject, true);
    daq_variable record{};
    daq_variable_setup(&record, &id, get_vrbl_adr(id));
    EXPECT_EQ(record.object, nullptr);
}

TEST_F(HostStandin, calls_are_listed_with_their_arguments) {
    setprio(0, 22);
    char target[50];
    copyn("xcp_daq/xcp_daq_master_init", 12, target,
          "a_task_name_that_is_much_longer_than_fifty_characters_in_all", 50);
    EXPECT_EQ(std::string(target).size(), 49u);
    log_error("src/x", 7, 66, 0, "aborting - there is already a <%s> version running", "t1");
    const auto list = standin::calls();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "setprio(0,22)");
    EXPECT_EQ(list[1].rfind("copyn(\"xcp_daq/xcp_daq_master_init\",12,", 0), 0u);
    EXPECT_EQ(list[2],
              "log_error(\"src/x\",7,66,0,\"aborting - there is already a <t1> version running\")");
    ASSERT_EQ(standin::messages().size(), 1u);
}

TEST_F(HostStandin, clock_reads_the_test_clock_while_one_is_set) {
    timespec real{};
    ASSERT_EQ(SrrClockGettime(5, &real), 0);
    EXPECT_GT(real.tv_sec, 1600000000);  // CLOCK_REALTIME

    standin::set_test_clock({1234, 567});
    timespec now{};
    ASSERT_EQ(SrrClockGettime(5, &now), 0);
    EXPECT_EQ(now.tv_sec, 1234);
    EXPECT_EQ(now.tv_nsec, 567);
    standin::set_test_clock({-2, 999999999});
    ASSERT_EQ(SrrClockGettime(5, &now), 0);
    EXPECT_EQ(now.tv_sec, -2);
    EXPECT_EQ(now.tv_nsec, 999999999);

    standin::reset();  // back to the real clock
    ASSERT_EQ(SrrClockGettime(5, &now), 0);
    EXPECT_GE(now.tv_sec, real.tv_sec);
    EXPECT_EQ(SrrClockGettime(5, nullptr), -1);
}

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        path_ = fs::temp_directory_path() /
                ("standin_lines_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::ofstream(path_, std::ios::binary) << content;
        file_ = std::fopen(path_.c_str(), "r");
    }
    ~TempFile() {
        if (file_) std::fclose(file_);
        fs::remove(path_);
    }
    FILE* get() const { return file_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
    FILE* file_ = nullptr;
};

TEST_F(HostStandin, line_reader_finds_keywords_from_the_start_and_reads_on) {
    TempFile f("@A\r\nvalue a\n@B\nb1\nb2\nlast-without-newline");
    char line[TVX_LINE_SIZE];
    EXPECT_EQ(get_1st_line(f.get(), line, "@B"), 1);
    EXPECT_STREQ(line, "b1");
    EXPECT_EQ(get_next_line(f.get(), line), 1);
    EXPECT_STREQ(line, "b2");
    EXPECT_EQ(get_next_line(f.get(), line), 0);
    EXPECT_STREQ(line, "last-without-newline");
    EXPECT_LT(get_next_line(f.get(), line), 0);
    // Searching again starts from the beginning; the carriage return is dropped.
    EXPECT_EQ(get_1st_line(f.get(), line, "@A"), 1);
    EXPECT_STREQ(line, "value a");
    EXPECT_LT(get_1st_line(f.get(), line, "@C"), 0);
    EXPECT_LT(get_1st_line(f.get(), line, "@"), 0);  // a keyword matches whole words only
}

TEST_F(HostStandin, overlong_lines_are_cut_and_their_rest_skipped) {
    const std::string longLine(5000, 'x');
    TempFile f("@K\n" + longLine + "\nnext\n");
    char guard[TVX_LINE_SIZE + 16];
    std::memset(guard, 0x5a, sizeof guard);
    EXPECT_EQ(get_1st_line(f.get(), guard, "@K"), 1);
    EXPECT_EQ(std::strlen(guard), static_cast<std::size_t>(TVX_LINE_SIZE - 1));
    for (std::size_t i = TVX_LINE_SIZE; i < sizeof guard; ++i) ASSERT_EQ(guard[i], 0x5a);
    EXPECT_EQ(get_next_line(f.get(), guard), 1);
    EXPECT_STREQ(guard, "next");
}

TEST_F(HostStandin, tokenizer_splits_cuts_and_counts) {
    char tokens[4][TVX_LINE_SIZE];
    short word = 0;
    EXPECT_EQ(parse_line("  fast  DAQ\tevent_1ms , extra more", 4, TVX_LINE_SIZE, 6, tokens, &word),
              4);
    EXPECT_STREQ(tokens[0], "fast");
    EXPECT_STREQ(tokens[1], "DAQ");
    EXPECT_STREQ(tokens[2], "event_1ms");
    EXPECT_STREQ(tokens[3], "extra");
    EXPECT_EQ(word, 5);
    EXPECT_EQ(parse_line("", 4, TVX_LINE_SIZE, 6, tokens, &word), 0);

    const std::string huge(3000, 'y');
    EXPECT_EQ(parse_line(huge.c_str(), 4, TVX_LINE_SIZE, 6, tokens, &word), 1);
    EXPECT_EQ(std::strlen(tokens[0]), static_cast<std::size_t>(TVX_LINE_SIZE - 1));

    EXPECT_EQ(parse_line_delim("192.0.2.10:800", 4, TVX_LINE_SIZE, 6, tokens, &word, " ,:\t\n"), 2);
    EXPECT_STREQ(tokens[0], "192.0.2.10");
    EXPECT_STREQ(tokens[1], "800");
}

// Registration is machine-wide: a second process sees the name and cannot take it.
TEST_F(HostStandin, task_names_are_registered_machine_wide) {
    const std::string name = "standin_test_task_" + std::to_string(::getpid());
    EXPECT_EQ(_qnx_name_locate(0, name.c_str(), 0, nullptr), -1);
    EXPECT_GE(SrrNameAttach(0, name.c_str()), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool seen = _qnx_name_locate(0, name.c_str(), 0, nullptr) != -1;
        const bool refused = SrrNameAttach(0, name.c_str()) == -1;
        ::_exit(seen && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    standin::reset();  // releases this process's names
    EXPECT_EQ(_qnx_name_locate(0, name.c_str(), 0, nullptr), -1);
}

}  // namespace
