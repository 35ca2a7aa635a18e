// xcp_task against the ECU simulator with the habits of other slaves (fill bytes, a free-running
// clock near its wrap, MAX_DAQ as the lists allocated, every identification field, short
// timestamps of other units, predefined lists, refused start modes, FIXED_EVENT_LIST, large held
// datagrams), each alone and all together, and a Motorola slave whose timestamps follow its byte
// order, alone and with other habits, as real processes on loopback. Every run must give
// every value exactly, with contiguous counters, nothing lost and sample times on the host clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"
#include "tools/ecu_sim/signals.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::Subprocess;
using testing_support::TaskRun;

int64_t wallNowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Row {
    int64_t timeNs;
    int daq;
    std::string name;
    double value;
};

std::vector<Row> readCsv(const fs::path& path) {
    std::vector<Row> rows;
    for (const test_support::CsvRow& row : test_support::readValueCsv(path.string())) {
        rows.push_back(Row{row.timeNs, row.daq, row.name, row.number()});
    }
    return rows;
}

bool matches(const std::string& name, double value, uint64_t ecuTime) {
    const std::optional<double> expected = ecusim::physicalValue(name, ecuTime);
    if (!expected) return false;
    double tolerance = 1e-9 * std::max(1.0, std::fabs(*expected));
    if (name == "sine_f32") tolerance = 1e-4;
    if (name == "sine_f64") tolerance = 1e-6;
    return std::fabs(value - *expected) <= tolerance;
}

struct Habit {
    const char* name;
    std::vector<std::string> options;
    int64_t fastPeriodNs = 1000000;  // list 0's cycle
};

void PrintTo(const Habit& habit, std::ostream* os) { *os << habit.name; }

class SlaveHabits : public TaskRun, public ::testing::WithParamInterface<Habit> {};

TEST_P(SlaveHabits, every_value_arrives_exactly_and_on_the_host_clock) {
    ASSERT_NO_FATAL_FAILURE(startSimulator(GetParam().options));
    const fs::path csv = dir / "values.csv";
    const int64_t startNs = wallNowNs();
    startMeasuring({"--duration", "1.2", "--csv", csv.string()});
    const int code = finishTask(milliseconds(30000));
    const std::string output = taskOutput();
    ASSERT_EQ(code, 0) << output;
    const int64_t endNs = wallNowNs();
    const std::string out = task->out();

    EXPECT_NE(out.find("DAQ messages lost: 0 (by CTR; 0 out of order, 0 duplicated, 0 cut)"),
              std::string::npos)
        << output;
    EXPECT_EQ(summaryFigure(out, "sample time steps back"), 0) << output;
    EXPECT_EQ(summaryFigure(out, "malformed DAQ messages"), 0) << output;
    EXPECT_EQ(summaryFigure(out, "packets answering no command"), 0) << output;
    // Behind the host clock by the way to it, or ahead by no more than the latency of the
    // reading of the first datagram's arrival that the run is anchored on (a few ms in a
    // sanitizer build).
    const double ahead = summaryFigure(out, "sample time ahead of host clock");
    const double behind = summaryFigure(out, "sample time behind host clock");
    EXPECT_TRUE(ahead >= 0 || behind >= 0) << output;
    EXPECT_LT(ahead, 5) << output;
    EXPECT_LT(behind, 50) << output;

    const std::vector<Row> rows = readCsv(csv);
    ASSERT_GT(rows.size(), 500u) << output;
    std::set<std::string> names;
    for (const Row& row : rows) {
        names.insert(row.name);
        ASSERT_GE(row.timeNs, startNs - 50000000) << row.name << "\n" << output;
        ASSERT_LE(row.timeNs, endNs + 50000000) << row.name << "\n" << output;
    }
    EXPECT_EQ(names.size(), ecusim::signalTable().size()) << output;

    // One packet's values share a sample time; list 0 carries counter_u64, the ECU time itself,
    // which ties sample time to ECU time for every list.
    std::map<std::pair<int, int64_t>, std::map<std::string, double>> samples;
    for (const Row& row : rows) samples[{row.daq, row.timeNs}][row.name] = row.value;
    std::optional<int64_t> offset;
    int64_t previousEcuTime = -1;
    size_t fast = 0;
    for (const auto& [key, values] : samples) {
        const auto u64 = values.find("counter_u64");
        if (key.first != 0 || u64 == values.end()) continue;
        const auto ecuTime = static_cast<int64_t>(u64->second);
        const int64_t o = key.second - ecuTime;
        if (!offset) offset = o;
        // Values above 2^53 are not exact in the CSV's doubles: allow their rounding.
        EXPECT_LE(std::llabs(o - *offset), 1024) << "list 0 sample " << fast;
        if (previousEcuTime >= 0) {
            EXPECT_NEAR(static_cast<double>(ecuTime - previousEcuTime),
                        static_cast<double>(GetParam().fastPeriodNs), 1024)
                << "list 0 samples must be contiguous, at sample " << fast;
        }
        previousEcuTime = ecuTime;
        ++fast;
    }
    ASSERT_TRUE(offset.has_value()) << output;
    EXPECT_GT(fast, 500u);
    size_t mismatches = 0;
    std::string first;
    for (const auto& [key, values] : samples) {
        const auto ecuTime = static_cast<uint64_t>(key.second - *offset);
        for (const auto& [name, value] : values) {
            if (name == "counter_u64") continue;
            if (!matches(name, value, ecuTime) && mismatches++ == 0) {
                first = "list " + std::to_string(key.first) + " " + name + "=" +
                        std::to_string(value) + " at ECU time " + std::to_string(ecuTime);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << first << "\n" << output;
}

// ECU clock start for the free-running runs: 0.6 s before the 32-bit nanosecond counter wraps,
// so that it wraps while xcp_task measures; a whole number of 20 us ticks.
const char* const kNearTheWrap = "3694960000";

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SlaveHabits,
    ::testing::Values(
        Habit{"pad_messages", {"--pad-messages"}},
        Habit{"free_running_clock_near_the_wrap",
              {"--free-running-clock", "--timestamp-start", kNearTheWrap}},
        Habit{"max_daq_allocated", {"--max-daq-allocated"}},
        Habit{"absolute_odt_numbers", {"--id-field", "absolute"}},
        // DAQ PIDs of 0xC0 and more are DAQ data all the same.
        Habit{"absolute_odt_numbers_past_0xC0_up_to_0xFB",
              {"--id-field", "absolute", "--top-absolute-pids"}},
        Habit{"word_list_numbers_motorola", {"--id-field", "word", "--byte-order", "motorola"}},
        // A Motorola slave sends its timestamps most significant byte first too.
        Habit{"motorola_timestamps", {"--byte-order", "motorola"}},
        Habit{"motorola_free_running_clock_near_the_wrap",
              {"--byte-order", "motorola", "--free-running-clock", "--timestamp-start",
               kNearTheWrap}},
        Habit{"motorola_with_other_habits",
              {"--byte-order", "motorola", "--id-field", "word", "--timestamp-size", "2",
               "--timestamp-unit", "10us", "--pad-messages", "--free-running-clock",
               "--timestamp-start", kNearTheWrap, "--min-daq", "1"}},
        Habit{"aligned_word_list_numbers", {"--id-field", "word-aligned"}},
        Habit{"one_byte_timestamps_of_1ms", {"--timestamp-size", "1", "--timestamp-unit", "1ms"}},
        Habit{"two_byte_timestamps_of_2_ticks_of_10us",
              {"--timestamp-size", "2", "--timestamp-unit", "10us", "--timestamp-ticks", "2"}},
        Habit{"four_byte_timestamps_of_1us", {"--timestamp-unit", "1us"}},
        Habit{"predefined_lists", {"--min-daq", "3"}},
        Habit{"start_only_by_synch", {"--refuse-start-daq-list"}},
        Habit{"strict_daq_list_mode", {"--strict-daq-list-mode"}},
        Habit{"fixed_event_list", {"--fixed-event-list"}},
        Habit{"large_held_datagrams",
              {"--datagram-size", "8192", "--hold-ms", "20", "--spec-bench-list"},
              100000},
        Habit{"all_together",
              {"--pad-messages",
               "--free-running-clock",
               "--timestamp-start",
               kNearTheWrap,
               "--max-daq-allocated",
               "--id-field",
               "word-aligned",
               "--timestamp-size",
               "2",
               "--timestamp-unit",
               "10us",
               "--timestamp-ticks",
               "2",
               "--min-daq",
               "2",
               "--refuse-start-daq-list",
               "--strict-daq-list-mode",
               "--fixed-event-list",
               "--datagram-size",
               "8192",
               "--hold-ms",
               "20",
               "--spec-bench-list"},
              100000}),
    [](const ::testing::TestParamInfo<Habit>& info) { return std::string(info.param.name); });

// A measurement that the A2L file ties to one event, put in a list on another: left out when
// planning, named with its allowed event and the list's trigger, and the rest is measured.
class FixedEventList : public TaskRun {};

TEST_F(FixedEventList, a_measurement_on_another_event_is_left_out_with_the_reason) {
    ASSERT_NO_FATAL_FAILURE(startSimulator({"--fixed-event-list"}));
    std::string text = Subprocess::read(spec().string());
    const std::string medium = "medium DAQ event_10ms\n";
    const size_t at = text.find(medium);
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + medium.size(), "counter_u8 UBYTE -\n");
    const std::string fast = "counter_u8 UBYTE -\n";
    text.erase(text.find(fast), fast.size());  // the fast list's, which comes first
    writeFile(spec(), text);
    startMeasuring({"--duration", "0.5"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_NE(task->err().find("list 1 (medium): counter_u8 is left out: the A2L file "
                               "lets only event_1ms (channel 0) sample it (FIXED_EVENT_LIST), "
                               "not the list's trigger event_10ms (channel 1)\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_GT(summaryFigure(task->out(), "values"), 100) << taskOutput();
}

}  // namespace
