// The closing of the debug log and the ODT table log (stoplog, startlog) and the diagnostic dump
// (dumpInfo), with the logs opened on files of a temporary directory as a host task opens them.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/xcp_daq_logs/logs_test_support.h"
#include "xcp_daq/measlink.h"

namespace {

using logs_test::readFile;
using logs_test::TempDir;

std::string localStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%d-%m-%Y %H-%M-%S", &local);
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

class LogFiles : public logs_test::LibraryTest {
protected:
    void SetUp() override {
        CleanStateTest::SetUp();
        clearConfiguration();
    }
    void TearDown() override {
        // Some cases leave the logs open on purpose (a stoplog with logging off keeps them).
        logs_test::resetStreams();
        clearConfiguration();
        CleanStateTest::TearDown();
    }

    static void clearConfiguration() {
        appData.specFileName.clear();
        appData.specFilePath.clear();
        appData.xcpServerHost.clear();
        appData.xcpServerPort = 0;
        appData.daqCount = 0;
        for (xcpDAQList& list : appData.daqList) {
            list.daqName.clear();
            list.resource.clear();
            list.triggerName.clear();
        }
    }

    // Opens a log as the host task does, with some text already in it.
    void openLog(std::ofstream& stream, const std::string& path, const std::string& text) {
        stream.open(path);
        ASSERT_TRUE(stream.is_open());
        stream << text << std::flush;
    }

    measlink object_;
    TempDir dir_;
    std::string debugPath_ = dir_.file("debug.log");
    std::string tablePath_ = dir_.file("table.log");
};

TEST_F(LogFiles, stoplog_with_logging_off_writes_nothing_and_keeps_the_logs_open) {
    openLog(appData.logFile, debugPath_, "message\n");
    openLog(appData.odtTableFile, tablePath_, "speed,0,1,2,4,16\n");
    object_.stoplog();
    EXPECT_TRUE(appData.logFile.is_open());
    EXPECT_TRUE(appData.odtTableFile.is_open());
    EXPECT_FALSE(appData.loggingEnabled);
    appData.logFile.flush();
    appData.odtTableFile.flush();
    EXPECT_EQ(readFile(debugPath_), "message\n");
    EXPECT_EQ(readFile(tablePath_), "speed,0,1,2,4,16\n");
}

TEST_F(LogFiles, stoplog_with_neither_log_open_only_clears_the_switch) {
    appData.loggingEnabled = true;
    object_.stoplog();
    EXPECT_FALSE(appData.loggingEnabled);
    EXPECT_FALSE(appData.logFile.is_open());
    EXPECT_FALSE(appData.odtTableFile.is_open());
}

TEST_F(LogFiles, stoplog_with_only_the_table_log_open_ends_and_closes_it) {
    openLog(appData.odtTableFile, tablePath_, "speed,0,1,2,4,16\n");
    appData.loggingEnabled = true;
    object_.stoplog();
    EXPECT_FALSE(appData.odtTableFile.is_open());
    EXPECT_FALSE(appData.loggingEnabled);
    EXPECT_EQ(readFile(tablePath_), "speed,0,1,2,4,16\n---------\n");
}

// The trailer's line end comes first, so the words begin a line even after an unfinished one.
TEST_F(LogFiles, stoplog_with_both_logs_open_writes_both_trailers) {
    openLog(appData.logFile, debugPath_, "Tovrix Variable Name: rpm found \nunfinished");
    openLog(appData.odtTableFile, tablePath_, "");
    appData.loggingEnabled = true;
    const std::time_t before = std::time(nullptr);
    object_.stoplog();
    const std::time_t after = std::time(nullptr);

    EXPECT_FALSE(appData.logFile.is_open());
    EXPECT_FALSE(appData.odtTableFile.is_open());
    EXPECT_FALSE(appData.loggingEnabled);
    EXPECT_EQ(readFile(tablePath_), "---------\n");

    const std::string debug = readFile(debugPath_);
    const std::string head = "Tovrix Variable Name: rpm found \nunfinished\nStopped Logging";
    ASSERT_EQ(debug.substr(0, head.size()), head);
    const std::string stamp = debug.substr(head.size());
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d-\d\d-\d{4} \d\d-\d\d-\d\d\n)")))
        << stamp;
    EXPECT_TRUE(stamp == localStamp(before) + "\n" || stamp == localStamp(after) + "\n") << stamp;
}

TEST_F(LogFiles, second_stoplog_writes_nothing_into_logs_opened_again) {
    openLog(appData.logFile, debugPath_, "");
    appData.loggingEnabled = true;
    object_.stoplog();
    const std::string first = readFile(debugPath_);

    // The host task opens the logs again but leaves logging off.
    appData.logFile.open(debugPath_, std::ios::app);
    openLog(appData.odtTableFile, tablePath_, "");
    object_.stoplog();
    EXPECT_TRUE(appData.logFile.is_open());
    EXPECT_TRUE(appData.odtTableFile.is_open());
    appData.logFile.flush();
    EXPECT_EQ(readFile(debugPath_), first);
    EXPECT_EQ(readFile(tablePath_), "");
}

TEST_F(LogFiles, stoplog_leaves_a_failed_log_without_trailer_and_open) {
    openLog(appData.logFile, debugPath_, "before\n");
    openLog(appData.odtTableFile, tablePath_, "row\n");
    appData.logFile.setstate(std::ios::badbit);
    appData.odtTableFile.setstate(std::ios::failbit);
    appData.loggingEnabled = true;
    object_.stoplog();
    EXPECT_FALSE(appData.loggingEnabled);
    EXPECT_TRUE(appData.logFile.is_open());
    EXPECT_TRUE(appData.odtTableFile.is_open());
    EXPECT_EQ(readFile(debugPath_), "before\n");
    EXPECT_EQ(readFile(tablePath_), "row\n");
}

TEST_F(LogFiles, startlog_returns_zero_and_changes_nothing) {
    EXPECT_EQ(object_.startlog(), 0);
    EXPECT_FALSE(appData.loggingEnabled);
    EXPECT_FALSE(appData.logFile.is_open());
    EXPECT_FALSE(appData.odtTableFile.is_open());
}

struct DumpCase {
    const char* name;
    void (*configure)();
    std::vector<std::string> expected;
};

void engineExample() {
    appData.specFileName = "engine.spc";
    appData.specFilePath = "/cell/specs/";
    appData.daqCount = 2;
    appData.xcpServerHost = "192.0.2.10";
    appData.xcpServerPort = 800;
    appData.daqList[0].daqName = "fast";
    appData.daqList[0].resource = "DAQ";
    appData.daqList[0].triggerName = "sync_10ms";
    appData.daqList[1].daqName = "slow";
    appData.daqList[1].resource = "STIM";
    appData.daqList[1].triggerName = "sync_100ms";
}

const std::vector<std::string> kUnfilledList = {
    " DAQ Name    :  ",
    " DAQ Resource:  ",
    " DAQ TriggerName :  ",
    " MeasureMent List information: ",
};

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> result;
    for (const auto& part : parts) result.insert(result.end(), part.begin(), part.end());
    return result;
}

void PrintTo(const DumpCase& c, std::ostream* out) { *out << c.name; }

class DiagnosticDump : public LogFiles, public ::testing::WithParamInterface<DumpCase> {};

// The twenty-two lines of the configuration, then one line of the measurement path's counts
// (nothing refused or lost in this program).
TEST_P(DiagnosticDump, writes_the_twenty_two_lines_then_the_path_counts) {
    GetParam().configure();
    openLog(appData.logFile, debugPath_, "");
    appData.loggingEnabled = true;
    object_.dumpInfo();
    std::vector<std::string> written = lines(readFile(debugPath_));
    ASSERT_EQ(written.size(), 23u);
    EXPECT_EQ(written.back(),
              "Frame queue: limit 268435456 bytes, 0 frames refused, 0 frames not decoded at the "
              "last stop, 0 exceptions caught");
    written.pop_back();
    EXPECT_EQ(written, GetParam().expected);
    EXPECT_EQ(readFile(debugPath_).back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, DiagnosticDump,
    ::testing::Values(
        DumpCase{"engine_spc_example", engineExample,
                 join({{"engine.spc", "/cell/specs/", "DAQ Count 2",
                        "Server IP/Host Name: 192.0.2.10 Port: 800", "FilePath: /cell/specs/",
                        "specFileName engine.spc", " DAQ Name    : fast ", " DAQ Resource: DAQ ",
                        " DAQ TriggerName : sync_10ms ", " MeasureMent List information: ",
                        " DAQ Name    : slow ", " DAQ Resource: STIM ",
                        " DAQ TriggerName : sync_100ms ", " MeasureMent List information: "},
                       kUnfilledList,
                       kUnfilledList})},
        DumpCase{"empty_configuration", [] {},
                 join({{"", "", "DAQ Count 0", "Server IP/Host Name:  Port: 0",
                        "FilePath: ", "specFileName "},
                       kUnfilledList,
                       kUnfilledList,
                       kUnfilledList,
                       kUnfilledList})}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST_F(LogFiles, dump_with_logging_off_writes_nothing) {
    engineExample();
    openLog(appData.logFile, debugPath_, "");
    object_.dumpInfo();
    appData.logFile.flush();
    EXPECT_EQ(readFile(debugPath_), "");
}

}  // namespace
