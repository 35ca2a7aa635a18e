// xcp_task against an ECU simulator whose clock runs 200 ppm fast, for a minute, with and without
// --clock-sync (both at once, each with a simulator of its own). The simulator's truth file
// tells at which host time each sample was taken; the CSV gives the sample time xcp_task gave it
// and, in counter_u64, the sample's ECU time, which joins the two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/csv_file.h"
#include "tests/support/subprocess.h"

namespace {

using std::chrono::milliseconds;
using test_support::Subprocess;
namespace fs = std::filesystem;

constexpr double DRIFT_PPM = 200.0;
constexpr int RUN_SECONDS = 60;
constexpr int64_t SEC = 1000000000;

// One simulator and one xcp_task on it, in a folder of their own.
struct SimulatedRun {
    fs::path dir;
    std::unique_ptr<Subprocess> sim;
    std::unique_ptr<Subprocess> task;

    void start(const fs::path& base, const std::string& name, bool clockSync,
               std::vector<std::string> simExtra = {}, int seconds = RUN_SECONDS,
               std::vector<std::string> taskExtra = {}) {
        dir = base / name;
        fs::create_directories(dir);
        std::vector<std::string> simArgv = {ECU_SIM_PATH,
                                            "--port",
                                            "0",
                                            "--a2l",
                                            (dir / "ecu.a2l").string(),
                                            "--spec",
                                            (dir / "ecu.spc").string(),
                                            "--duration",
                                            std::to_string(seconds + 30),
                                            "--clock-drift-ppm",
                                            std::to_string(DRIFT_PPM),
                                            "--truth",
                                            (dir / "truth.csv").string()};
        simArgv.insert(simArgv.end(), simExtra.begin(), simExtra.end());
        sim = std::make_unique<Subprocess>(simArgv, (dir / "sim.out").string(),
                                           (dir / "sim.err").string());
        std::string failure;
        ASSERT_NE(test_support::waitForListeningPort(*sim, std::chrono::seconds(20), failure), 0)
            << failure;
        std::vector<std::string> argv = {
            XCP_TASK_PATH, (dir / "ecu.spc").string(),
            "--task-name", "clocksync" + std::to_string(getpid()) + name,
            "--display",   "none",
            "--duration",  std::to_string(seconds),
            "--csv",       (dir / "values.csv").string()};
        if (clockSync) argv.push_back("--clock-sync");
        argv.insert(argv.end(), taskExtra.begin(), taskExtra.end());
        task = std::make_unique<Subprocess>(argv, (dir / "task.out").string(),
                                            (dir / "task.err").string());
    }

    int finish() {
        const std::optional<int> code = task->wait(milliseconds((RUN_SECONDS + 90) * 1000));
        sim->signal(SIGTERM);
        sim->wait(milliseconds(10000));
        return code.value_or(-1);
    }

    std::string output() const { return task->out() + "\n--- stderr ---\n" + task->err(); }
};

// Sample time less true sampling time of every counter_u64 value, by true sampling time.
struct Errors {
    std::vector<std::pair<int64_t, int64_t>> byTime;  // (true time, error), in true-time order

    int64_t largestAfter(int64_t fromTrue) const {
        int64_t largest = 0;
        for (const auto& [t, e] : byTime) {
            if (t >= fromTrue) largest = std::max<int64_t>(largest, std::llabs(e));
        }
        return largest;
    }
    // The mean error over the second from `at`.
    double meanAround(int64_t at) const {
        double sum = 0;
        int n = 0;
        for (const auto& [t, e] : byTime) {
            if (t >= at && t < at + SEC) {
                sum += static_cast<double>(e);
                ++n;
            }
        }
        return n > 0 ? sum / n : NAN;
    }
};

Errors errorsOf(const fs::path& dir) {
    std::map<uint64_t, int64_t> truth;
    std::ifstream truthFile(dir / "truth.csv");
    std::string line;
    while (std::getline(truthFile, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.find(',');
        truth[std::stoull(line.substr(0, comma))] = std::stoll(line.substr(comma + 1));
    }
    Errors errors;
    test_support::forEachCsvRow(
        (dir / "values.csv").string(), test_support::CsvEnd::Whole,
        [&](const test_support::CsvRow& row) {
            if (row.name != "counter_u64") return;
            uint64_t counter = 0;
            if (!test_support::parseWhole(row.value, counter)) {
                throw test_support::CsvError("counter_u64 value \"" + row.value + "\" on line " +
                                             std::to_string(row.line));
            }
            const auto found = truth.find(counter);
            if (found == truth.end()) return;
            errors.byTime.emplace_back(found->second, row.timeNs - found->second);
        });
    std::sort(errors.byTime.begin(), errors.byTime.end());
    return errors;
}

TEST(ClockSyncEndToEnd, a_minute_at_200_ppm_walks_away_without_and_stays_on_the_host_clock_with) {
    const fs::path base =
        fs::temp_directory_path() / ("xcp_task_clock_sync_" + std::to_string(getpid()));
    fs::remove_all(base);
    SimulatedRun plain;
    SimulatedRun synced;
    plain.start(base, "plain", false);
    synced.start(base, "synced", true);
    if (HasFatalFailure()) return;
    EXPECT_EQ(plain.finish(), 0) << plain.output();
    EXPECT_EQ(synced.finish(), 0) << synced.output();

    const Errors without = errorsOf(plain.dir);
    const Errors with = errorsOf(synced.dir);
    ASSERT_GT(without.byTime.size(), 50000u);
    ASSERT_GT(with.byTime.size(), 50000u);

    // Without: the sample times follow the slave's counter, 200 ppm fast: 12 ms in a minute.
    const int64_t firstTrue = without.byTime.front().first;
    const int64_t lastTrue = without.byTime.back().first;
    const double growth = without.meanAround(lastTrue - SEC) - without.meanAround(firstTrue);
    const double expected = DRIFT_PPM * 1e-6 * static_cast<double>(lastTrue - firstTrue - SEC);
    std::printf(
        "[ without --clock-sync ] the error grew by %.3f ms in %.1f s (drift alone: %.3f ms)\n",
        growth / 1e6, static_cast<double>(lastTrue - firstTrue) / 1e9, expected / 1e6);
    EXPECT_NEAR(growth, expected, 1.5e6);

    // With: after the warm-up, every sample time within 200 us of its true sampling time.
    const int64_t warmUp = with.byTime.front().first + 10 * SEC;
    const int64_t largest = with.largestAfter(warmUp);
    std::printf("[ with --clock-sync ] largest error after 10 s: %.1f us\n",
                static_cast<double>(largest) / 1e3);
    EXPECT_LT(largest, 200000) << synced.output();
    const std::string out = synced.task->out();
    EXPECT_NE(out.find("  clock sync: in use"), std::string::npos) << out;
    EXPECT_NE(out.find("  clock drift: +"), std::string::npos) << out;
    EXPECT_NE(out.find("  sample time steps back: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  DAQ messages lost: 0 "), std::string::npos) << out;
    const size_t drift = out.find("  clock drift: ");
    if (drift != std::string::npos) {
        EXPECT_NEAR(std::stod(out.substr(drift + 15)), DRIFT_PPM, 5.0) << out;
    }
    if (!HasFailure()) fs::remove_all(base);
}

// A step of the slave's clock in the middle of a run, and round trips with 2 ms of jitter: the
// step is found and fitted anew, and the sample times are back on the true sampling times soon
// after it.
TEST(ClockSyncEndToEnd, a_step_of_the_slave_clock_is_found_and_followed) {
    constexpr int SECONDS = 16;
    constexpr int STEP_AT = 8;
    const fs::path base =
        fs::temp_directory_path() / ("xcp_task_clock_step_" + std::to_string(getpid()));
    fs::remove_all(base);
    SimulatedRun run;
    run.start(base, "step", true,
              {"--clock-step-at", std::to_string(STEP_AT), "--clock-step-ms", "300",
               "--response-jitter-ms", "2"},
              SECONDS);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.finish(), 0) << run.output();
    const std::string out = run.task->out();
    EXPECT_NE(out.find("  clock steps: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  sample time steps back: 0\n"), std::string::npos) << out;

    const Errors errors = errorsOf(run.dir);
    ASSERT_GT(errors.byTime.size(), 10000u);
    // The simulator steps at the first whole second from its start at or after STEP_AT; the
    // task's DAQ starts a little after the simulator, so its last seconds are well after it.
    const int64_t settled = errors.byTime.back().first - 3 * SEC;
    const int64_t largest = errors.largestAfter(settled);
    std::printf("[ step of +300 ms, 2 ms jitter ] largest error in the last 3 s: %.1f us\n",
                static_cast<double>(largest) / 1e3);
    EXPECT_LT(largest, 1000000) << run.output();
    if (!HasFailure()) fs::remove_all(base);
}

struct GarbageCase {
    const char* name;
    std::vector<std::string> simExtra;
    std::vector<std::string> taskExtra;
    const char* why;  // in the note and the summary line
};

class ClockSyncGarbage : public ::testing::TestWithParam<GarbageCase> {};

// A slave whose GET_DAQ_CLOCK answers no oscillator could give (its bytes swapped, random, a
// clock of microseconds), or a drift beyond the bound given: the correlation is switched off
// with a note and the summary says why; the samples keep the counter rule's times (the
// slave's counter, 200 ppm fast: a millisecond or two off in a few seconds), never stepping
// back.
TEST_P(ClockSyncGarbage, implausible_clock_answers_switch_the_sync_off_and_the_counter_rule_stays) {
    const GarbageCase& c = GetParam();
    constexpr int SECONDS = 5;
    const fs::path base =
        fs::temp_directory_path() / ("xcp_task_clock_garbage_" + std::to_string(getpid()) + c.name);
    fs::remove_all(base);
    SimulatedRun run;
    run.start(base, c.name, true, c.simExtra, SECONDS, c.taskExtra);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.finish(), 0) << run.output();
    const std::string all = run.output();
    EXPECT_NE(all.find(std::string("clock sync ends: ") + c.why), std::string::npos) << all;
    EXPECT_NE(all.find("; the sample times follow the slave's counter alone"), std::string::npos)
        << all;
    const std::string out = run.task->out();
    EXPECT_NE(out.find(std::string("  clock sync: off (") + c.why), std::string::npos) << out;
    EXPECT_NE(out.find("; the slave's counter stamped the samples from then on)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  sample time steps back: 0\n"), std::string::npos) << out;

    const Errors errors = errorsOf(run.dir);
    ASSERT_GT(errors.byTime.size(), 2000u);
    const int64_t largest = errors.largestAfter(0);
    std::printf("[ %s ] largest error %.3f ms\n", c.name, static_cast<double>(largest) / 1e6);
    EXPECT_LT(largest, 20 * 1000000LL) << all;
    if (!HasFailure()) fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClockSyncGarbage,
    ::testing::Values(
        // Told as contradicting the timestamps, or as a drift far beyond the bound when the
        // first few answers happened to lie near them.
        GarbageCase{"byte_swapped", {"--daq-clock-answer", "swapped"}, {}, ""},
        GarbageCase{"random", {"--daq-clock-answer", "random"}, {}, ""},
        GarbageCase{"microseconds",
                    {"--daq-clock-answer", "us"},
                    {},
                    "GET_DAQ_CLOCK counts in other units than the DAQ timestamps (1/1000 of their "
                    "rate)"},
        GarbageCase{"drift_beyond_the_bound",
                    {},
                    {"--clock-max-drift-ppm", "100"},
                    "implausible GET_DAQ_CLOCK answers: drift +"}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

}  // namespace
