// How xcp_task leaves the slave when it is stopped the hard ways: a closed terminal (SIGHUP) and
// SIGKILL. The next run against the same simulator must measure.
#include <signal.h>

#include <thread>

#include "tests/task_program/task_run_fixture.h"

namespace {

using std::chrono::milliseconds;

class SessionRecovery : public testing_support::TaskRun {
protected:
    // A short run that must measure normally.
    void expectANormalRun(const std::string& label) {
        startMeasuring({"--duration", "1"}, label);
        ASSERT_EQ(finishTask(), 0) << taskOutput();
        EXPECT_GT(summaryFigure(task->out(), "values"), 0) << taskOutput();
    }
};

TEST_F(SessionRecovery, a_closed_terminal_stops_the_run_cleanly_and_the_next_run_measures) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    startMeasuring({"--duration", "60"}, "hup");
    ASSERT_NO_FATAL_FAILURE(waitUntilMeasuring());
    task->signal(SIGHUP);
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: stopping on SIGHUP\n"), std::string::npos)
        << taskOutput();
    EXPECT_NE(task->out().find("summary:"), std::string::npos) << taskOutput();
    // DISCONNECT went out: the slave takes the next master at once.
    expectANormalRun("after_hup");
}

TEST_F(SessionRecovery, after_sigkill_the_session_is_held_for_a_few_seconds_then_given_way) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    startMeasuring({"--duration", "60"}, "killed");
    ASSERT_NO_FATAL_FAILURE(waitUntilMeasuring());
    task->signal(SIGKILL);
    ASSERT_EQ(finishTask(), 128 + SIGKILL);
    const auto killed = std::chrono::steady_clock::now();

    // At once: the slave cannot tell a killed master from a live one yet, and says so.
    startMeasuring({"--duration", "1"}, "at_once");
    EXPECT_EQ(finishTask(), 3) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: another master holds the session of the slave at "
                               "127.0.0.1:" +
                               std::to_string(port) +
                               ": it refused CONNECT with ERR_ACCESS_DENIED (0x24)\n"),
              std::string::npos)
        << taskOutput();

    // Once the killed master has been silent for the simulator's default takeover time (3 s).
    std::this_thread::sleep_until(killed + milliseconds(3300));
    expectANormalRun("later");
}

// A live master keeps its session however long it measures: its status requests keep it from
// looking like one that was killed.
TEST_F(SessionRecovery, a_second_master_is_refused_while_the_first_one_measures) {
    ASSERT_NO_FATAL_FAILURE(startSimulator({"--takeover-after", "2.5"}));
    startMeasuring({"--duration", "4"}, "first");
    ASSERT_NO_FATAL_FAILURE(waitUntilMeasuring());
    std::this_thread::sleep_for(milliseconds(2000));
    {
        test_support::Subprocess second(
            {XCP_TASK_PATH, spec().string(), "--task-name", freshTaskName(), "--duration", "1"},
            (dir / "second.out").string(), (dir / "second.err").string());
        EXPECT_EQ(second.wait(milliseconds(30000)), 3) << second.err();
        EXPECT_NE(second.err().find("another master holds the session"), std::string::npos)
            << second.err();
    }
    ASSERT_EQ(finishTask(), 0) << taskOutput();
}

// xcp_task | head: the reader of its output goes away; the run stops at once and cleanly.
TEST_F(SessionRecovery, a_reader_that_goes_away_stops_the_run_cleanly) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    const std::string command = std::string(XCP_TASK_PATH) + " " + spec().string() +
                                " --task-name " + freshTaskName() +
                                " --duration 60 --display lines | head -c 1 >/dev/null; "
                                "exit ${PIPESTATUS[0]}";
    task = std::make_unique<test_support::Subprocess>(
        std::vector<std::string>{"/bin/bash", "-c", command}, (dir / "piped.out").string(),
        (dir / "piped.err").string());
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: stopping on SIGPIPE\n"), std::string::npos)
        << taskOutput();
    // DISCONNECT went out: the next run connects at once.
    expectANormalRun("after_pipe");
}

// No DAQ data at all, but a slave that answers and still runs DAQ: the run says so once and
// measures on; the status requests that keep the session do not hide the silence.
TEST_F(SessionRecovery, a_silent_slave_that_still_runs_daq_is_waited_for) {
    ASSERT_NO_FATAL_FAILURE(startSimulator({"--drop-share", "1"}));
    startMeasuring({"--duration", "2.5", "--silence", "1.5"});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_NE(task->err().find(
                  "xcp_task: no DAQ data for 1.5 s, but the slave still runs DAQ; waiting on\n"),
              std::string::npos)
        << taskOutput();
}

}  // namespace
