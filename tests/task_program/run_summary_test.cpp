// The summary's rates: per second of the time data flowed, and none (with the reason) for a run
// shorter than a cycle.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "tools/task_program/run_summary.h"

namespace {

using xcptask::ListFigures;
using xcptask::RunSummary;

struct SummaryCase {
    const char* label;
    double measured;
    double flowed;  // dataSeconds
    uint64_t values;
    std::vector<ListFigures> lists;
    std::vector<std::string> lines;    // that the text holds
    std::vector<std::string> notHeld;  // that it must not hold
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.label; }

class SummaryRates : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryRates, are_per_second_of_data) {
    const SummaryCase& c = GetParam();
    RunSummary s;
    s.measuredSeconds = c.measured;
    s.dataSeconds = c.flowed;
    s.values = c.values;
    s.datagrams = c.values;
    s.daqMessages = c.values;
    s.lists = c.lists;
    std::ostringstream out;
    xcptask::printSummary(out, s);
    for (const std::string& line : c.lines) {
        EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
    }
    for (const std::string& line : c.notHeld) {
        EXPECT_EQ(out.str().find(line), std::string::npos) << line << "\n" << out.str();
    }
}

constexpr uint64_t kMs = 1000000;

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryRates,
    ::testing::Values(
        SummaryCase{"data_until_the_end",
                    10.0,
                    -1,
                    1000,
                    {{2, "slow", 100, 100 * kMs}},
                    {"  measured: 10.000 s\n", "  values: 1000 (100.0 per second)\n",
                     "  list 2 slow: 100 values (10.0 per second)\n"},
                    {"data flowed"}},
        SummaryCase{"a_lost_slave_then_silence",
                    3.5,
                    1.0,
                    1110,
                    {{0, "fast", 1000, kMs}},
                    {"  measured: 3.500 s\n",
                     "  data flowed: 1.000 s (then none until the end; the rates are per second "
                     "of data)\n",
                     "  frames: 1110 (DAQ messages, 1110.0 per second)\n",
                     "  list 0 fast: 1000 values (1000.0 per second)\n"},
                    {}},
        SummaryCase{"shorter_than_the_slow_cycle",
                    0.05,
                    -1,
                    51,
                    {{0, "fast", 50, kMs}, {2, "slow", 1, 100 * kMs}},
                    {"  list 0 fast: 50 values (1000.0 per second)\n",
                     "  list 2 slow: 1 values (no rate: the run was shorter than one cycle of "
                     "100 ms)\n",
                     "  values: 51 (1020.0 per second)\n"},
                    {}},
        SummaryCase{"shorter_than_every_cycle",
                    0.0005,
                    -1,
                    1,
                    {{0, "fast", 1, kMs}},
                    {"  values: 1 (no rate: the run was shorter than one cycle of 1 ms)\n",
                     "  list 0 fast: 1 values (no rate: the run was shorter than one cycle of 1 "
                     "ms)\n"},
                    {"per second"}},
        SummaryCase{"no_data_at_all",
                    2.0,
                    0,
                    0,
                    {{0, "fast", 0, kMs}},
                    {"  data flowed: none (no DAQ data arrived)\n",
                     "  values: 0 (no rate: no DAQ data flowed)\n"},
                    {"per second"}}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) {
        return std::string(info.param.label);
    });

TEST(SummaryClockSync, gives_its_figures_when_on_and_says_so_when_off) {
    RunSummary s;
    s.measuredSeconds = 60;
    std::ostringstream none;
    xcptask::printSummary(none, s);
    EXPECT_EQ(none.str().find("clock"), std::string::npos) << none.str();

    s.clockSync = true;
    std::ostringstream off;
    xcptask::printSummary(off, s);
    EXPECT_NE(off.str().find("  clock sync: off (the slave's counter alone stamped the samples; "
                             "see the note)\n"),
              std::string::npos)
        << off.str();
    EXPECT_EQ(off.str().find("clock drift"), std::string::npos) << off.str();

    s.clockSyncOffReason =
        "implausible GET_DAQ_CLOCK answers: drift +26992345 ppm, beyond 1000 ppm";
    std::ostringstream refused;
    xcptask::printSummary(refused, s);
    EXPECT_NE(refused.str().find("  clock sync: off (implausible GET_DAQ_CLOCK answers: drift "
                                 "+26992345 ppm, beyond 1000 ppm; the slave's counter stamped "
                                 "the samples from then on)\n"),
              std::string::npos)
        << refused.str();
    s.clockSyncOffReason.clear();

    s.clockSyncOn = true;
    s.clockSyncInUse = true;
    s.clockPoints = 1233;
    s.clockPointsInFit = 1220;
    s.clockPointsFailed = 2;
    s.clockDriftPpm = 199.7184;
    s.clockSpreadUs = 49.14;
    s.clockLargestCorrectionUs = 29.66;
    s.clockSteps = 1;
    std::ostringstream on;
    xcptask::printSummary(on, s);
    for (const char* line :
         {"  clock sync: in use, 1233 points, 1220 in the fit, 2 unanswered\n",
          "  clock drift: +199.718 ppm (the slave's clock against the host's)\n",
          "  clock point spread: 49.1 us\n", "  clock largest correction: 29.7 us (slewed in)\n",
          "  clock steps: 1\n"}) {
        EXPECT_NE(on.str().find(line), std::string::npos) << line << on.str();
    }
}

// The largest difference from the host clock comes with its direction: sample times 303 ms
// ahead of the host clock are not 303 ms behind it.
TEST(SummaryTimes, the_largest_host_clock_difference_says_ahead_or_behind) {
    const struct {
        double lagMs;
        const char* line;
    } cases[] = {
        {303.25, "  sample time behind host clock: 303.250 ms (largest)\n"},
        {-303.25, "  sample time ahead of host clock: 303.250 ms (largest)\n"},
        {0.0, "  sample time behind host clock: 0.000 ms (largest)\n"},
        {-0.0004, "  sample time ahead of host clock: 0.000 ms (largest)\n"},
    };
    for (const auto& c : cases) {
        RunSummary s;
        s.measuredSeconds = 1;
        s.anySample = true;
        s.largestHostClockLagMs = c.lagMs;
        std::ostringstream out;
        xcptask::printSummary(out, s);
        EXPECT_NE(out.str().find(c.line), std::string::npos) << c.lagMs << "\n" << out.str();
        EXPECT_EQ(out.str().find("lag behind"), std::string::npos) << out.str();
    }
}

TEST(SummaryTimes, local_times_give_their_offset_from_utc) {
    const std::string text = xcptask::formatSampleTime(timespec{1700000000, 123456789});
    // "2023-11-14 22:13:20.123456789 +0000" in UTC; the offset of the machine's zone elsewhere.
    ASSERT_EQ(text.size(), 35u) << text;
    EXPECT_EQ(text.substr(19, 11), ".123456789 ") << text;
    EXPECT_TRUE(text[30] == '+' || text[30] == '-') << text;
}

}  // namespace
