// The summary after a slave that died mid-run: its rates are those of the data that came, not
// diluted by the silence and the unanswered question that followed.
#include <signal.h>

#include <thread>

#include "tests/task_program/task_run_fixture.h"

namespace {

using std::chrono::milliseconds;

class SummaryAfterALostSlave : public testing_support::TaskRun {};

// The value after "(DAQ messages, " on the frames line.
double messageRate(const std::string& out) {
    const std::string key = "(DAQ messages, ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stod(out.substr(at + key.size()));
}

TEST_F(SummaryAfterALostSlave, gives_the_rates_of_the_time_data_flowed) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    startMeasuring({"--duration", "60", "--silence", "1", "--timeout-ms", "500"});
    ASSERT_NO_FATAL_FAILURE(waitUntilMeasuring());
    std::this_thread::sleep_for(milliseconds(1000));
    sim->signal(SIGKILL);
    EXPECT_EQ(finishTask(), 4) << taskOutput();
    const std::string out = task->out();
    const double measured = summaryFigure(out, "measured");
    const double flowed = summaryFigure(out, "data flowed");
    EXPECT_GT(measured, flowed + 1.0) << taskOutput();
    // 1000 + 100 + 10 DAQ messages a second (one ODT for each list's cycle).
    EXPECT_NEAR(messageRate(out), 1110, 60) << taskOutput();
    EXPECT_NE(out.find("  list 2 slow: "), std::string::npos) << taskOutput();
}

TEST_F(SummaryAfterALostSlave, a_run_shorter_than_a_cycle_gives_no_rate_for_that_list) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    startMeasuring({"--duration", "0.05"});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_NE(task->out().find(" values (no rate: the run was shorter than one cycle of 100 ms)\n"),
              std::string::npos)
        << taskOutput();
}

}  // namespace
