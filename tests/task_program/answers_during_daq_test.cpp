// The slave's answers while DAQ runs, through a relay on loopback that repeats one of them,
// answers ERR_CMD_BUSY in the slave's place or puts junk from the slave's address in front of
// them: every command gets its own answer, the run measures to its end with exit code 0 and
// DISCONNECT, and what was skipped is counted, never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "tests/task_program/relayed_run.h"
#include "tests/task_program/udp_relay.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGetStatusCommand = 0xFD;
constexpr uint8_t kGetDaqClockCommand = 0xDC;
constexpr uint8_t kStartStopSynchCommand = 0xDD;
constexpr uint8_t kDisconnectCommand = 0xFE;

// What the relay does once DAQ runs, in front of the slave's answer to the command.
struct AnswerCase {
    const char* name;
    std::vector<std::string> taskOptions;
    // The command whose first answer after 300 DAQ datagrams the relay repeats (0: none).
    uint8_t repeatAnswerTo = 0;
    uint8_t inFrontOf = 0;  // the command whose answer the packets go in front of
    // Each injected packet with its CTR: the slave's last message's plus the offset, or with
    // `repeatsAnswerCtr` the CTR of the slave's last answer.
    std::vector<std::pair<Bytes, int>> packets;
    bool repeatsAnswerCtr = false;
    uint64_t strays = 0;  // packets answering no command
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswersDuringDaq : public RelayedRun, public ::testing::WithParamInterface<AnswerCase> {};

// Every "lost N" of the progress lines.
std::vector<int> progressLost(const std::string& out) {
    std::vector<int> figures;
    const std::regex line(R"(s: datagrams \d+, DAQ messages \d+, values \d+, lost (\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        figures.push_back(std::stoi((*it)[1]));
    }
    return figures;
}

TEST_P(AnswersDuringDaq, every_command_gets_its_own_answer_and_nothing_counts_as_lost) {
    const AnswerCase& c = GetParam();
    startSimulator();
    std::atomic<bool> daqRunning{false};
    std::atomic<int> daqDatagrams{0};
    std::atomic<bool> repeated{false};
    std::atomic<bool> injected{false};
    std::atomic<uint8_t> inFlight{0};
    UdpRelay relay(
        static_cast<uint16_t>(port),
        [&](UdpRelay::Datagram d, UdpRelay& r) {
            if (d.size() < 5) return;
            inFlight = d[4];
            if (d[4] == kStartStopSynchCommand && d.size() >= 6) daqRunning = d[5] == 0x01;
            if (!daqRunning || c.inFrontOf == 0 || d[4] != c.inFrontOf || injected.exchange(true))
                return;
            for (const auto& [packet, offset] : c.packets) {
                const uint16_t from = c.repeatsAnswerCtr ? r.lastAnswerCtr() : r.lastSlaveCtr();
                r.toMaster(xcpMessage(static_cast<uint16_t>(from + offset), packet));
            }
        },
        [&](UdpRelay::Datagram d, UdpRelay& r) {
            if (d.size() <= 4 || !daqRunning) return;
            if (d[4] < 0xC0) {
                ++daqDatagrams;
                return;
            }
            if (c.repeatAnswerTo != 0 && inFlight == c.repeatAnswerTo && d[4] == 0xFF &&
                daqDatagrams >= 300 && !repeated.exchange(true)) {
                r.toMaster(Bytes(d.begin(), d.end()));  // the slave's own bytes, its CTR too
            }
        });
    redirectSpecTo(relay.port());
    std::vector<std::string> options = {"--duration", "2.2"};
    options.insert(options.end(), c.taskOptions.begin(), c.taskOptions.end());
    startMeasuring(options);
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_TRUE(c.repeatAnswerTo == 0 || repeated.load());
    EXPECT_TRUE(c.inFrontOf == 0 || injected.load());
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "packets answering no command"), static_cast<double>(c.strays))
        << taskOutput();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "implausible CTR values"), 0) << taskOutput();
    EXPECT_GT(summaryFigure(out, "values"), 4000) << taskOutput();
    // The progress lines give the same figure as the summary.
    const std::vector<int> lost = progressLost(out);
    EXPECT_GE(lost.size(), 2u) << taskOutput();
    for (int figure : lost) EXPECT_EQ(figure, 0) << taskOutput();
    if (std::find(options.begin(), options.end(), "--clock-sync") != options.end()) {
        EXPECT_NE(out.find("  clock sync: in use"), std::string::npos) << taskOutput();
        EXPECT_EQ(summaryFigure(out, "clock steps"), 0) << taskOutput();
    }
    const Bytes commands = relay.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands.back(), kDisconnectCommand) << "the master said goodbye";
}

const Bytes kStatusDaqStoppedAnswer = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    TaskProgram, AnswersDuringDaq,
    ::testing::Values(
        AnswerCase{"a_repeated_clock_answer_with_clock_sync",
                   {"--clock-sync"},
                   kGetDaqClockCommand,
                   0,
                   {},
                   false,
                   1},
        AnswerCase{"a_repeated_status_answer_with_clock_sync",
                   {"--clock-sync"},
                   kGetStatusCommand,
                   0,
                   {},
                   false,
                   1},
        // The slave's real answer comes on top and is taken for the repeated command; the answer
        // to that one is left over.
        AnswerCase{
            "err_cmd_busy_to_get_status", {}, 0, kGetStatusCommand, {{{0xFE, 0x10}, 1}}, false, 1},
        AnswerCase{"an_error_code_xcp_does_not_define",
                   {},
                   0,
                   kGetStatusCommand,
                   {{{0xFE, 0xB4}, 1}},
                   false,
                   1},
        AnswerCase{"a_status_numbered_behind_the_slaves_messages",
                   {},
                   0,
                   kGetStatusCommand,
                   {{kStatusDaqStoppedAnswer, -500}},
                   false,
                   1},
        AnswerCase{"a_status_that_repeats_the_last_answers_ctr",
                   {},
                   0,
                   kGetStatusCommand,
                   {{kStatusDaqStoppedAnswer, 0}},
                   true,
                   1},
        AnswerCase{"error_0x7a_to_get_daq_clock",
                   {"--clock-sync"},
                   0,
                   kGetDaqClockCommand,
                   {{{0xFE, 0x7A}, 1}},
                   false,
                   1}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// A slave that is busy at first answers each command in the end.
TEST_F(AnswersDuringDaq, a_slave_busy_at_first_is_asked_again) {
    startSimulator(
        {"--fail-command", "GET_STATUS", "--fail-error", "ERR_CMD_BUSY", "--fail-times", "4"});
    startMeasuring({"--duration", "1.2"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_GT(summaryFigure(task->out(), "values"), 2000) << taskOutput();
}

}  // namespace
