// Sample times at the edges, against the simulator's truth file: a list slower than its slave's
// short timestamp counter, the first datagram of a slave that batches its samples after a
// start, and the direction of the largest difference from the host clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/task_program/sampling_truth.h"
#include "tests/task_program/task_run_fixture.h"

namespace {

using std::chrono::milliseconds;
using testing_support::SampleTruth;
using testing_support::TaskRun;

constexpr int64_t MS = 1000000;
// Sample times anchored on a datagram's arrival carry the host's latency in reading it, which on
// a loaded machine (CI's two cores beside sanitizer builds) passes 1 ms now and then; the faults
// these cases catch put samples tens to hundreds of milliseconds off.
constexpr int64_t kArrivalAllowance = 5 * MS;

class SampleTimes : public TaskRun {
protected:
    void startWithTruth(std::vector<std::string> simOptions) {
        simOptions.insert(simOptions.end(), {"--truth", (dir / "truth.csv").string()});
        ASSERT_NO_FATAL_FAILURE(startSimulator(simOptions));
    }
    // Measures one list on `trigger` alone (or the simulator's own lists, for an empty trigger).
    int measure(const std::string& trigger, const std::string& seconds,
                const std::string& label = "task") {
        std::filesystem::path specFile = spec();
        if (!trigger.empty()) {
            specFile = dir / "alone.spc";
            writeFile(specFile, testing_support::specOfOneList(port, a2l(), trigger));
        }
        startTask({specFile.string(), "--task-name", freshTaskName(), "--display", "none",
                   "--duration", seconds, "--csv", (dir / (label + ".csv")).string()},
                  label);
        return finishTask(milliseconds(30000));
    }
    std::vector<SampleTruth> samples(const std::string& label = "task") {
        sim->signal(SIGTERM);  // the truth file is complete once the simulator has stopped
        sim->wait(milliseconds(10000));
        return testing_support::samplesAgainstTruth(dir / (label + ".csv"), dir / "truth.csv");
    }
};

struct ShortCounter {
    const char* name;
    std::vector<std::string> simOptions;
    std::string trigger;
    int64_t boundNs;  // every sample time within this of the truth
    bool byArrival;   // the wraps cannot be told: stamped by arrival, and told so
};

void PrintTo(const ShortCounter& c, std::ostream* os) { *os << c.name; }

class ShortCounters : public SampleTimes, public ::testing::WithParamInterface<ShortCounter> {};

// Without the wraps missed between two samples, the times of a 100 ms list on a 65.5 ms counter
// ran up to 983 ms off, with steps back.
TEST_P(ShortCounters, a_list_slower_than_the_counter_gets_its_true_sample_times) {
    const ShortCounter& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWithTruth(c.simOptions));
    ASSERT_EQ(measure(c.trigger, "2.5"), 0) << taskOutput();
    const std::vector<SampleTruth> all = samples();
    ASSERT_GE(all.size(), 7u) << taskOutput();
    EXPECT_LE(testing_support::largestError(all), c.boundNs) << taskOutput();
    for (size_t i = 1; i < all.size(); ++i) {
        ASSERT_GT(all[i].sampleNs, all[i - 1].sampleNs) << "sample " << i << "\n" << taskOutput();
    }
    EXPECT_EQ(summaryFigure(task->out(), "sample time steps back"), 0) << taskOutput();
    const bool told =
        task->err().find(
            "list 0 (alone): its samples arrive with more jitter than a quarter "
            "of the ") != std::string::npos &&
        task->err().find(" samples were stamped by their arrival") != std::string::npos;
    EXPECT_EQ(told, c.byArrival) << taskOutput();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ShortCounters,
    ::testing::Values(
        // 2 bytes of 1 us: the counter spans 65.536 ms; a missed wrap is 65.5 ms.
        ShortCounter{"two_bytes_of_1_us_and_a_100_ms_list",
                     {"--timestamp-size", "2", "--timestamp-unit", "1us"},
                     "event_100ms",
                     kArrivalAllowance,
                     false},
        // 1 byte of 1 ms: 256 ms.
        ShortCounter{
            "one_byte_of_1_ms_and_a_300_ms_list",
            {"--timestamp-size", "1", "--timestamp-unit", "1ms", "--bench-period-us", "300000"},
            "event_bench",
            kArrivalAllowance,
            false},
        // 1 byte of 10 us: 2.56 ms, less than the jitter of the samples' arrival.
        ShortCounter{"one_byte_of_10_us_and_a_100_ms_list",
                     {"--timestamp-size", "1", "--timestamp-unit", "10us"},
                     "event_100ms",
                     30 * MS,
                     true}),
    [](const ::testing::TestParamInfo<ShortCounter>& info) {
        return std::string(info.param.name);
    });

// A slave that holds 40 ms of samples from the start of DAQ sends them in its first datagram;
// stamped from that datagram's arrival, the first sample (and every one after it) was 40 ms late.
// Two runs on one simulator: the second starts its DAQ again, as after a restart. Its clock runs
// on between them, so that the truth file knows each ECU time once.
TEST_F(SampleTimes, the_first_datagram_of_a_batching_slave_anchors_the_run_on_its_arrival) {
    ASSERT_NO_FATAL_FAILURE(startWithTruth({"--hold-ms", "40", "--free-running-clock"}));
    ASSERT_EQ(measure("", "1", "first"), 0) << taskOutput();
    ASSERT_EQ(measure("", "1", "again"), 0) << taskOutput();
    sim->signal(SIGTERM);
    sim->wait(milliseconds(10000));
    for (const char* run : {"first", "again"}) {
        SCOPED_TRACE(run);
        const std::vector<SampleTruth> all = testing_support::samplesAgainstTruth(
            dir / (std::string(run) + ".csv"), dir / "truth.csv");
        ASSERT_GT(all.size(), 500u);
        EXPECT_LE(std::llabs(all.front().errorNs()), kArrivalAllowance) << all.front().errorNs();
        EXPECT_LE(testing_support::largestError(all), kArrivalAllowance);
    }
}

// The largest difference from the host clock with its direction: the slave's clock steps by
// 300 ms a second or two into the run, and the sample times follow it.
TEST_F(SampleTimes, the_largest_difference_from_the_host_clock_says_ahead_or_behind) {
    const struct {
        const char* stepMs;
        const char* line;
        const char* otherLine;
    } cases[] = {
        {"300", "sample time ahead of host clock", "sample time behind host clock"},
        {"-300", "sample time behind host clock", "sample time ahead of host clock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stepMs);
        ASSERT_NO_FATAL_FAILURE(
            startSimulator({"--clock-step-at", "1.5", "--clock-step-ms", c.stepMs}));
        ASSERT_EQ(measure("", "3"), 0) << taskOutput();
        const double ms = summaryFigure(task->out(), c.line);
        EXPECT_GT(ms, 280) << taskOutput();
        EXPECT_LT(ms, 330) << taskOutput();
        EXPECT_LT(summaryFigure(task->out(), c.otherLine), 0) << taskOutput();
        sim->signal(SIGTERM);
        sim->wait(milliseconds(10000));
    }
}

}  // namespace
