// Loss at the start of DAQ from a slave whose events declare no cycle (so that no rate is known
// until the DAQ timestamps tell one): the simulator drops chosen DAQ datagrams of many messages
// each, and xcp_task counts every message they held, no more, in its summary and its progress
// lines alike.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/task_program/task_run_fixture.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;

struct DropCase {
    const char* name;
    const char* datagrams;  // --drop-datagrams
    uint64_t dropped;       // datagrams the simulator must have dropped
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class LossAtStart : public TaskRun, public ::testing::WithParamInterface<DropCase> {};

// The number after `label` in the simulator's summary ("  DAQ messages: 1113 (...").
double simulatorFigure(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    if (at == std::string::npos) return -1;
    return std::stod(out.substr(at + label.size()));
}

TEST_P(LossAtStart, every_message_of_the_dropped_datagrams_is_counted_lost) {
    const DropCase& c = GetParam();
    // Messages held for 20 ms leave in datagrams of dozens of messages.
    ASSERT_NO_FATAL_FAILURE(startSimulator(
        {"--events-without-cycle", "--hold-ms", "20", "--drop-datagrams", c.datagrams}));
    startMeasuring({"--duration", "1.3"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    sim->signal(SIGINT);
    ASSERT_TRUE(sim->wait(milliseconds(10000)).has_value());
    const std::string simOut = sim->out();
    ASSERT_EQ(simulatorFigure(simOut, "trouble: dropped "), static_cast<double>(c.dropped))
        << simOut;
    // Every message the slave built was sent but those of the dropped datagrams.
    const double built = simulatorFigure(simOut, "DAQ messages: ");
    const std::string out = task->out();
    const double received = summaryFigure(out, "frames");
    const double lost = summaryFigure(out, "DAQ messages lost");
    EXPECT_GT(built - received, static_cast<double>(c.dropped)) << taskOutput() << simOut;
    EXPECT_EQ(lost, built - received) << taskOutput() << simOut;
    EXPECT_EQ(summaryFigure(out, "implausible CTR values"), 0) << taskOutput();
    // The progress line after the first second gives the same figure.
    const std::regex line(R"(\n1\.\d s: datagrams \d+, DAQ messages \d+, values \d+, lost (\d+))");
    std::smatch progress;
    ASSERT_TRUE(std::regex_search(out, progress, line)) << taskOutput();
    EXPECT_EQ(std::stod(progress[1]), lost) << taskOutput();
}

INSTANTIATE_TEST_SUITE_P(TaskProgram, LossAtStart,
                         ::testing::Values(DropCase{"the_first_datagram", "1", 1},
                                           DropCase{"the_second_datagram", "2", 1},
                                           DropCase{"a_run_of_12_datagrams", "3-14", 12}),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
