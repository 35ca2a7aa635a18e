// Lists slower than 3 s measured alone, in real time against the simulator's truth file. Every
// gap between their packets is longer than 3 s on the host clock. A 4 s list's counter (4-byte
// nanoseconds, spanning 4.29 s) still tells its time: its samples keep the slave's spacing
// exactly, where they were once put onto their arrival times, off by up to 10 ms. A 5 s list's
// counter wraps once more than it shows: each of its samples is stamped by the host clock when it
// is decoded, within the milliseconds of its way to the decoder, as the README says.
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

struct SlowList {
    const char* name;
    const char* periodUs;
    const char* seconds;  // two cycles and a little
    int64_t spacingNs;    // the samples' spacing must differ from the slave's by at most this
    int64_t boundNs;      // every sample time within this of the truth
};

void PrintTo(const SlowList& c, std::ostream* os) { *os << c.name; }

class SlowListAlone : public TaskRun, public ::testing::WithParamInterface<SlowList> {};

TEST_P(SlowListAlone, keeps_its_counters_time_while_the_counter_can_tell) {
    const SlowList& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        startSimulator({"--bench-period-us", c.periodUs, "--truth", (dir / "truth.csv").string()}));
    const std::filesystem::path specFile = dir / "alone.spc";
    writeFile(specFile, testing_support::specOfOneList(port, a2l(), "event_bench"));
    startTask({specFile.string(), "--task-name", freshTaskName(), "--display", "none", "--duration",
               c.seconds, "--csv", (dir / "values.csv").string()});
    ASSERT_EQ(finishTask(milliseconds(60000)), 0) << taskOutput();
    sim->signal(SIGTERM);
    sim->wait(milliseconds(10000));
    const std::vector<SampleTruth> all =
        testing_support::samplesAgainstTruth(dir / "values.csv", dir / "truth.csv");
    ASSERT_EQ(all.size(), 3u) << taskOutput();
    for (size_t i = 1; i < all.size(); ++i) {
        const int64_t spacing = all[i].sampleNs - all[i - 1].sampleNs;
        const int64_t slaves = all[i].trueNs - all[i - 1].trueNs;
        EXPECT_LE(std::llabs(spacing - slaves), c.spacingNs) << "sample " << i;
    }
    EXPECT_LE(testing_support::largestError(all), c.boundNs) << taskOutput();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SlowListAlone,
    ::testing::Values(SlowList{"four_seconds", "4000000", "8.6", 1000, 5 * MS},
                      SlowList{"five_seconds", "5000000", "10.6", 30 * MS, 30 * MS}),
    [](const ::testing::TestParamInfo<SlowList>& info) { return std::string(info.param.name); });

}  // namespace
