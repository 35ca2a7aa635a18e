// The clock correlation against simulated slave oscillators: the table of the README's
// clock-sync section. `clock_figures` runs every row (the day-long ones take a while);
// `clock_figures --short` only the ten-minute ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/oscillator_simulation.h"

namespace {

using oscillator_sim::MSEC;
using oscillator_sim::SEC;

struct Row {
    const char* name;
    oscillator_sim::Scenario scenario;
    bool day;
};

oscillator_sim::Scenario wander(double ppm, int64_t duration, uint64_t seed) {
    oscillator_sim::Scenario s;
    s.wanderPpm = ppm;
    s.duration = duration;
    s.seed = seed;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    bool shortOnly = false;
    int onlyRow = -1;  // --row N: that row alone (with CLOCK_SIM_TRACE, to follow it)
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) shortOnly = true;
        if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc) onlyRow = std::atoi(argv[++i]);
    }
    constexpr int64_t TEN_MINUTES = 600 * SEC;
    constexpr int64_t DAY = 24 * 3600 * SEC;
    std::vector<Row> rows;
    for (const double ppm : {0.05, 0.1, 0.5, 5.0}) {
        for (const uint64_t seed : {1, 2, 3}) {
            rows.push_back({"wander", wander(ppm, TEN_MINUTES, seed), false});
        }
        rows.push_back({"wander", wander(ppm, DAY, 1), true});
    }
    {
        // A day at 5 ppm per sqrt(s) walks the rate past the default bound of 1000 ppm: with a
        // bound of 5000 ppm, how it is followed all the same.
        oscillator_sim::Scenario s = wander(5.0, DAY, 1);
        s.maxDriftPpm = 5000.0;
        rows.push_back({"wander, bound 5000 ppm", s, true});
    }
    for (const int64_t by : {-300 * MSEC, -1300 * MSEC, 300 * MSEC}) {
        for (const int64_t period : {50 * MSEC, 250 * MSEC}) {
            oscillator_sim::Scenario s = wander(0.05, TEN_MINUTES, 4);
            s.stepAt = 300 * SEC + 300 * MSEC;
            s.stepBy = by;
            s.samplePeriod = period;
            rows.push_back({"step", s, false});
        }
    }
    {
        // The day of the correlation's own test: 100 ppm fast, a small wander, a step back.
        oscillator_sim::Scenario s = wander(0.02, DAY, 17);
        s.driftPpm = 100.0;
        s.stepAt = 12 * 3600 * SEC + 300 * MSEC;
        s.stepBy = -1300 * MSEC;
        rows.push_back({"day test", s, true});
    }
    {
        oscillator_sim::Scenario s = wander(0.05, TEN_MINUTES, 5);
        s.slowAnswers = true;
        rows.push_back({"slow answers", s, false});
    }
    {
        oscillator_sim::Scenario s = wander(0.05, TEN_MINUTES, 6);
        s.latencyJumpAt = 300 * SEC;
        s.latencyJumpBy = 400 * MSEC;
        rows.push_back({"latency jump", s, false});
    }

    std::printf(
        "| scenario | wander (ppm/sqrt s) | duration | seed | step | sample period | largest "
        "error (us) | around step (us) | >2 ms for (ms) | false steps | back | rate "
        "at end (ppm) | fitted (ppm) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        if ((row.day && shortOnly) || (onlyRow >= 0 && static_cast<size_t>(onlyRow) != index)) {
            continue;
        }
        const oscillator_sim::Scenario& s = row.scenario;
        const oscillator_sim::Result r = oscillator_sim::run(s);
        std::printf(
            "| %s | %.2f | %s | %llu | %s | %lld ms | %.1f | %.1f | %.0f | %llu | %lld | "
            "%+.2f | %+.2f%s |\n",
            row.name, s.wanderPpm, row.day ? "24 h" : "10 min",
            static_cast<unsigned long long>(s.seed),
            s.stepAt < 0 ? "-" : (s.stepBy < 0 ? "back" : "forward"),
            static_cast<long long>(s.samplePeriod / MSEC),
            static_cast<double>(r.largestError) / 1e3,
            static_cast<double>(r.largestErrorAroundStep) / 1e3,
            static_cast<double>(r.timeOffAroundStep) / 1e6,
            static_cast<unsigned long long>(r.falseSteps), static_cast<long long>(r.wentBack),
            r.finalRatePpm, r.info.driftPpm, r.info.lineInUse ? "" : " (off)");
        std::fflush(stdout);
    }
    return 0;
}
