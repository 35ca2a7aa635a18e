// The whole measurement with real processes on loopback: the ECU simulator writes its A2L and
// spec files, xcp_task measures it, and the values it writes (--csv) are checked against the
// simulator's signal functions at each sample's ECU time. Then the fault runs: loss and
// reordering, a slave that dies, a slave that refuses a DAQ command, bad configurations.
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
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/csv_file.h"
#include "tests/support/subprocess.h"
#include "tools/ecu_sim/signals.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::Subprocess;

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

// The reader checks the header ("time_ns,daq,name,value,unit") and every line.
std::vector<Row> readCsv(const fs::path& path) {
    std::vector<Row> rows;
    for (const test_support::CsvRow& row : test_support::readValueCsv(path.string())) {
        rows.push_back(Row{row.timeNs, row.daq, row.name, row.number()});
    }
    return rows;
}

// The number after "  <label>: " in the summary; -1 when the line is missing.
double summaryFigure(const std::string& out, const std::string& label) {
    const std::string key = "\n  " + label + ": ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    return std::stod(out.substr(at + key.size()));
}

// One DAQ packet's values: consecutive rows of one list with one sample time.
struct Sample {
    int daq;
    int64_t timeNs;
    std::map<std::string, double> values;
};

std::vector<Sample> samplesOf(const std::vector<Row>& rows) {
    std::vector<Sample> samples;
    for (const Row& row : rows) {
        if (samples.empty() || samples.back().daq != row.daq ||
            samples.back().timeNs != row.timeNs || samples.back().values.count(row.name) != 0) {
            samples.push_back(Sample{row.daq, row.timeNs, {}});
        }
        samples.back().values[row.name] = row.value;
    }
    return samples;
}

bool matches(const std::string& name, double value, uint64_t ecuTime) {
    const std::optional<double> expected = ecusim::physicalValue(name, ecuTime);
    if (!expected) return false;
    double tolerance = 1e-9 * std::max(1.0, std::fabs(*expected));
    if (name == "sine_f32") tolerance = 1e-4;  // binary32 near 100: its step is 7.6e-6
    if (name == "sine_f64") tolerance = 1e-6;
    return std::fabs(value - *expected) <= tolerance;
}

struct ValueCheck {
    size_t samples = 0;
    size_t mismatches = 0;
    std::string firstMismatch;
    uint64_t minEcuTime = UINT64_MAX;
    uint64_t maxEcuTime = 0;
    int64_t offsetSpreadNs = 0;  // of the list-0 samples' sample time - ECU time
};

// List 0 carries counter_u64, the ECU time itself, so each of its samples tells the offset
// between sample time and ECU time. The other lists' samples take the offset of the list-0
// sample before them, or, where a reordered datagram moved the decoder's time base, the one
// after them.
ValueCheck checkValues(const std::vector<Sample>& samples, bool offsetMayJump) {
    ValueCheck check;
    std::vector<std::pair<size_t, int64_t>> offsets;  // (sample index, offset) of list 0
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto it = samples[i].values.find("counter_u64");
        if (samples[i].daq == 0 && it != samples[i].values.end()) {
            offsets.emplace_back(i, samples[i].timeNs - static_cast<int64_t>(it->second));
        }
    }
    if (offsets.empty()) {
        check.mismatches = 1;
        check.firstMismatch = "no sample carries counter_u64";
        return check;
    }
    int64_t low = offsets[0].second;
    int64_t high = low;
    for (const auto& o : offsets) {
        low = std::min(low, o.second);
        high = std::max(high, o.second);
    }
    check.offsetSpreadNs = high - low;
    size_t next = 0;  // first list-0 offset at or after the sample
    for (size_t i = 0; i < samples.size(); ++i) {
        while (next < offsets.size() && offsets[next].first < i) ++next;
        std::vector<int64_t> candidates;
        if (next < offsets.size() && offsets[next].first == i) {
            candidates.push_back(offsets[next].second);
        } else {
            if (next > 0) candidates.push_back(offsets[next - 1].second);
            if ((offsetMayJump || next == 0) && next < offsets.size()) {
                candidates.push_back(offsets[next].second);
            }
        }
        bool ok = false;
        uint64_t ecuTime = 0;
        for (int64_t offset : candidates) {
            ecuTime = static_cast<uint64_t>(samples[i].timeNs - offset);
            ok = std::all_of(samples[i].values.begin(), samples[i].values.end(),
                             [&](const auto& v) { return matches(v.first, v.second, ecuTime); });
            if (ok) break;
        }
        ++check.samples;
        check.minEcuTime = std::min(check.minEcuTime, ecuTime);
        check.maxEcuTime = std::max(check.maxEcuTime, ecuTime);
        if (!ok) {
            if (check.mismatches++ == 0) {
                std::ostringstream s;
                s << "list " << samples[i].daq << " at ECU time " << ecuTime << ":";
                for (const auto& v : samples[i].values) {
                    s << " " << v.first << "=" << v.second << " (expected "
                      << ecusim::physicalValue(v.first, ecuTime).value_or(-1) << ")";
                }
                check.firstMismatch = s.str();
            }
        }
    }
    return check;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::temp_directory_path() / ("xcp_task_e2e_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        static int counter = 0;
        // Task names are registered machine-wide: each run needs its own.
        taskName = "e2e" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }

    void TearDown() override {
        task.reset();
        sim.reset();
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Starts ecu_sim on 127.0.0.1 with a free port and waits for its A2L and spec files.
    void startSimulator(std::vector<std::string> extra) {
        std::vector<std::string> argv = {ECU_SIM_PATH,    "--port",       "0",
                                         "--a2l",         a2l().string(), "--spec",
                                         spec().string(), "--duration",   "60"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim = std::make_unique<Subprocess>(argv, (dir / "sim.out").string(),
                                           (dir / "sim.err").string());
        std::string failure;
        ASSERT_NE(test_support::waitForListeningPort(*sim, std::chrono::seconds(20), failure), 0)
            << failure;
        ASSERT_TRUE(fs::exists(spec()));
    }

    void startTask(std::vector<std::string> args) {
        std::vector<std::string> argv = {XCP_TASK_PATH, spec().string(), "--task-name",
                                         taskName,      "--display",     "lines"};
        argv.insert(argv.end(), args.begin(), args.end());
        task = std::make_unique<Subprocess>(argv, (dir / "task.out").string(),
                                            (dir / "task.err").string());
    }

    int finishTask(milliseconds timeout) {
        const std::optional<int> code = task->wait(timeout);
        EXPECT_TRUE(code.has_value()) << "xcp_task did not end";
        return code.value_or(-1);
    }

    fs::path a2l() const { return dir / "ecu.a2l"; }
    fs::path spec() const { return dir / "ecu.spc"; }
    fs::path csv() const { return dir / "values.csv"; }
    std::string taskOutput() const { return task->out() + "\n--- stderr ---\n" + task->err(); }

    fs::path dir;
    std::string taskName;
    std::unique_ptr<Subprocess> sim;
    std::unique_ptr<Subprocess> task;
};

class ByteOrders : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(ByteOrders, every_signal_arrives_exactly_with_contiguous_counters_and_a_timestamp_wrap) {
    // The ECU clock starts 0.9 s into its 32-bit nanosecond counter, which then wraps after
    // about 3.4 s of DAQ; the run lasts 4.5 s.
    startSimulator({"--byte-order", GetParam(), "--timestamp-start", "900000000"});
    const int64_t startNs = wallNowNs();
    startTask({"--duration", "4.5", "--csv", csv().string()});
    ASSERT_EQ(finishTask(milliseconds(60000)), 0) << taskOutput();
    const int64_t endNs = wallNowNs();
    const std::string out = task->out();

    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << out;
    EXPECT_NE(out.find("DAQ messages lost: 0 (by CTR; 0 out of order, 0 duplicated, 0 cut)"),
              std::string::npos)
        << out;
    EXPECT_EQ(summaryFigure(out, "threads left"), 0) << out;
    EXPECT_EQ(summaryFigure(out, "sample time steps back"), 0) << out;
    // On loopback the sample times lag a little behind the host clock, never ahead of it.
    EXPECT_LT(summaryFigure(out, "sample time ahead of host clock"), 0) << out;
    const double behind = summaryFigure(out, "sample time behind host clock");
    EXPECT_GE(behind, 0) << out;
    EXPECT_LT(behind, 50) << out;

    const std::vector<Row> rows = readCsv(csv());
    ASSERT_GT(rows.size(), 1000u);
    EXPECT_EQ(summaryFigure(out, "values"), static_cast<double>(rows.size()));
    EXPECT_GT(summaryFigure(out, "frames"), 4000);

    std::set<std::string> names;
    std::map<std::string, int64_t> lastTime;
    for (const Row& row : rows) {
        names.insert(row.name);
        auto [it, first] = lastTime.emplace(row.name, row.timeNs);
        if (!first) {
            ASSERT_GT(row.timeNs, it->second) << row.name << " sample times must increase";
            it->second = row.timeNs;
        }
        ASSERT_GE(row.timeNs, startNs - 50000000) << row.name;
        ASSERT_LE(row.timeNs, endNs + 50000000) << row.name;
    }
    std::set<std::string> signals;
    for (const ecusim::SignalInfo& s : ecusim::signalTable()) signals.insert(std::string(s.name));
    EXPECT_EQ(names, signals);

    const std::vector<Sample> samples = samplesOf(rows);
    const ValueCheck check = checkValues(samples, false);
    EXPECT_EQ(check.mismatches, 0u) << check.firstMismatch;
    // One nanosecond per wrap is the sample-time reconstruction's own rounding.
    EXPECT_LE(check.offsetSpreadNs, 10);
    EXPECT_LT(check.minEcuTime, 1ULL << 32);
    EXPECT_GT(check.maxEcuTime, 1ULL << 32) << "no timestamp wrap during the run";

    // The 1 ms list's counters step by exactly one from sample to sample.
    double previous = -1;
    size_t fastSamples = 0;
    for (const Sample& s : samples) {
        if (s.daq != 0) continue;
        const double u16 = s.values.at("counter_u16");
        if (previous >= 0) {
            ASSERT_EQ(std::fmod(u16 - previous + 65536, 65536), 1) << "at sample " << fastSamples;
        }
        previous = u16;
        ++fastSamples;
    }
    EXPECT_GT(fastSamples, 4000u);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ByteOrders, ::testing::Values("intel", "motorola"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_F(EndToEnd, dropped_and_reordered_datagrams_are_counted_and_the_values_stay_right) {
    startSimulator({"--drop-share", "0.02", "--reorder-share", "0.02", "--seed", "7",
                    "--byte-order", "motorola"});
    startTask({"--duration", "3", "--csv", csv().string()});
    ASSERT_EQ(finishTask(milliseconds(60000)), 0) << taskOutput();
    const std::string out = task->out();
    EXPECT_GT(summaryFigure(out, "DAQ messages lost"), 0) << out;
    EXPECT_NE(out.find(" out of order"), std::string::npos);
    EXPECT_EQ(out.find("(by CTR; 0 out of order"), std::string::npos) << out;

    sim->signal(SIGTERM);
    ASSERT_EQ(sim->wait(milliseconds(20000)), 0);
    const std::string simOut = sim->out();
    EXPECT_NE(simOut.find("dropped "), std::string::npos);

    const ValueCheck check = checkValues(samplesOf(readCsv(csv())), true);
    EXPECT_GT(check.samples, 1000u);
    EXPECT_EQ(check.mismatches, 0u) << check.firstMismatch;
}

TEST_F(EndToEnd, a_killed_slave_ends_the_run_with_the_lost_connection_code) {
    startSimulator({});
    startTask({"--duration", "60", "--silence", "1", "--timeout-ms", "500"});
    // Let the measurement run, then kill the slave without a word.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (task->out().find("DAQ messages 0,") != std::string::npos ||
           task->out().find(" s: datagrams") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << taskOutput();
        ASSERT_FALSE(task->wait(milliseconds(20)).has_value()) << taskOutput();
    }
    sim->signal(SIGKILL);
    ASSERT_TRUE(sim->wait(milliseconds(5000)).has_value());
    EXPECT_EQ(finishTask(milliseconds(20000)), 4) << taskOutput();
    // The message names the slave that was lost, as one for CONNECT does.
    EXPECT_NE(task->err().find("xcp_task: lost connection: no DAQ data for 1.0 s and no response "
                               "to GET_STATUS within 500 ms from 127.0.0.1:"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(summaryFigure(task->out(), "threads left"), 0) << taskOutput();
}

TEST_F(EndToEnd, a_refused_daq_command_ends_the_run_cleanly_with_its_name_and_error) {
    startSimulator({"--fail-command", "WRITE_DAQ", "--fail-error", "ERR_OUT_OF_RANGE"});
    startTask({"--duration", "5"});
    EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
    // The refusal names the signal and the address it was refused for.
    EXPECT_NE(task->err().find("xcp_task: the slave refused WRITE_DAQ of counter_u8 at 0x80000000: "
                               "ERR_OUT_OF_RANGE (0x22)\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(task->out().find("summary:"), std::string::npos);
    // The master said goodbye: the slave takes a new master at once.
    startTask({"--duration", "0.2"});
    EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
    EXPECT_NE(task->err().find("refused WRITE_DAQ"), std::string::npos) << taskOutput();
}

TEST_F(EndToEnd, records_frames_writes_the_logs_and_refuses_a_second_instance) {
    startSimulator({});
    const fs::path record = dir / "frames.rec";
    const fs::path logs = dir / "logs";
    startTask({"--duration", "60", "--record", record.string(), "--log", logs.string()});
    // A second task under the same name once the first one measures.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (task->out().find(" s: datagrams") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << taskOutput();
        ASSERT_FALSE(task->wait(milliseconds(10)).has_value()) << taskOutput();
    }
    {
        Subprocess second(
            {XCP_TASK_PATH, spec().string(), "--task-name", taskName, "--duration", "1"},
            (dir / "second.out").string(), (dir / "second.err").string());
        EXPECT_EQ(second.wait(milliseconds(20000)), 3);
        EXPECT_NE(second.err().find("the host runtime refused to register the task " + taskName),
                  std::string::npos)
            << second.err();
        // The way out is named.
        EXPECT_NE(second.err().find("--task-name gives this one another name"), std::string::npos)
            << second.err();
    }
    std::this_thread::sleep_for(milliseconds(500));
    task->signal(SIGTERM);
    ASSERT_EQ(finishTask(milliseconds(60000)), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: stopping on SIGTERM\n"), std::string::npos);

    // One record per frame: a count line, then the bytes, sixteen a line.
    std::ifstream frames(record);
    std::string line;
    size_t records = 0;
    while (std::getline(frames, line)) {
        const size_t count = std::stoul(line);
        ASSERT_GE(count, 2u) << "record " << records;
        std::string bytes;
        for (size_t i = 0; i < (count + 15) / 16; ++i) {
            ASSERT_TRUE(std::getline(frames, line)) << "record " << records;
            bytes += (bytes.empty() ? "" : ",") + line;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), ',')) + 1, count);
        ++records;
    }
    EXPECT_GT(records, 0u);
    EXPECT_EQ(static_cast<double>(records), summaryFigure(task->out(), "frames")) << taskOutput();
    EXPECT_FALSE(fs::exists("/tmp/api_xcp_frame_daq_" + std::to_string(task->pid()) + ".txt"));
    const std::string table = Subprocess::read((logs / "odt_table.log").string());
    // counter_u8: list 0, ODT 0, entry 0, 1 byte, timestamp mode.
    EXPECT_NE(table.find("counter_u8,0,0,0,1,16\n"), std::string::npos) << table;
    EXPECT_TRUE(table.ends_with("---------\n")) << table;
    const std::string debug = Subprocess::read((logs / "debug.log").string());
    EXPECT_NE(debug.find("\nStopped Logging"), std::string::npos) << debug;
    EXPECT_NE(debug.find("Server IP/Host Name: 127.0.0.1"), std::string::npos) << debug;
}

// (time_ns, name, value) of every CSV row.
std::vector<std::tuple<int64_t, std::string, double>> csvWrites(const fs::path& path) {
    std::vector<std::tuple<int64_t, std::string, double>> writes;
    for (const test_support::CsvRow& row : test_support::readValueCsv(path.string())) {
        writes.emplace_back(row.timeNs, row.name, row.number());
    }
    return writes;
}

// (time_ns, name, value) of every write that the replay tool prints:
// "<frame> <name> <value> <seconds>.<nanoseconds>".
std::vector<std::tuple<int64_t, std::string, double>> replayWrites(const std::string& out) {
    std::vector<std::tuple<int64_t, std::string, double>> writes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string frame, name, value, stamp;
        fields >> frame >> name >> value >> stamp;
        const size_t dot = stamp.find('.');
        if (dot == std::string::npos || stamp.size() != dot + 10) {
            ADD_FAILURE() << "not a write: " << line;
            break;
        }
        writes.emplace_back(
            std::stoll(stamp.substr(0, dot)) * 1000000000LL + std::stoll(stamp.substr(dot + 1)),
            name, std::stod(value));
    }
    return writes;
}

TEST_F(EndToEnd, a_recording_replays_into_the_values_of_the_csv_without_any_other_file) {
    startSimulator({});
    const fs::path record = dir / "frames.txt";
    startTask({"--duration", "1", "--csv", csv().string(), "--record", record.string()});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    const fs::path list = dir / "frames.txt.measurements";
    ASSERT_TRUE(fs::exists(list)) << taskOutput();
    const std::string listText = Subprocess::read(list.string());
    const size_t at = listText.find("\ntime_base ");
    ASSERT_NE(at, std::string::npos) << listText;
    const std::string timeBase = listText.substr(at + 11, listText.find('\n', at + 1) - at - 11);
    // The run says where the list is and which time base it used.
    EXPECT_NE(
        task->err().find("xcp_task: recorded the frames to " + record.string() +
                         " and their measurement list to " + list.string() + ", time base " +
                         timeBase + "; measlink_replay " + record.string() + " decodes them\n"),
        std::string::npos)
        << taskOutput();

    // Nothing but the recording on the command line, run from elsewhere.
    const fs::path again = dir / "again.csv";
    Subprocess replay({MEASLINK_REPLAY_PATH, record.string(), "--csv", again.string()},
                      (dir / "replay.out").string(), (dir / "replay.err").string());
    ASSERT_EQ(replay.wait(milliseconds(30000)), 0) << replay.err();
    // --csv writes the run's CSV file again, byte for byte.
    const std::string measuredCsv = Subprocess::read(csv().string());
    EXPECT_TRUE(Subprocess::read(again.string()) == measuredCsv) << "the replayed CSV differs";
    const auto expected = csvWrites(csv());
    const auto replayed = replayWrites(replay.out());
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(replayed.size(), expected.size()) << replay.err();
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (replayed[i] == expected[i]) continue;
        if (differing++ == 0) {
            ADD_FAILURE() << "write " << i << ": replayed " << std::get<1>(replayed[i]) << "="
                          << std::get<2>(replayed[i]) << " at " << std::get<0>(replayed[i])
                          << ", measured " << std::get<1>(expected[i]) << "="
                          << std::get<2>(expected[i]) << " at " << std::get<0>(expected[i]);
        }
    }
    EXPECT_EQ(differing, 0u);
}

// Runs xcp_task to its end on files the test prepares; no slave needed.
class TaskProgramErrors : public EndToEnd {};

TEST_F(TaskProgramErrors, usage_and_configuration_errors_have_their_codes_and_messages) {
    startSimulator({});
    sim->signal(SIGTERM);
    ASSERT_EQ(sim->wait(milliseconds(20000)), 0);  // its port is now closed

    const std::string a2lText = Subprocess::read(a2l().string());
    const std::string specText = Subprocess::read(spec().string());
    auto write = [&](const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    };
    auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        const size_t at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        if (at != std::string::npos) text.replace(at, what.size(), with);
        return text;
    };
    // A2L whose first MEASUREMENT is closed by the wrong keyword.
    auto lineOf = [&](const std::string& what) {
        const size_t at = a2lText.find(what);
        return std::to_string(
            1 + std::count(a2lText.begin(), a2lText.begin() + static_cast<long>(at), '\n'));
    };
    write(dir / "broken.a2l", replaced(a2lText, "/end MEASUREMENT", "/end CHARACTERISTIC"));
    write(dir / "trigger.spc", replaced(specText, "event_10ms", "event_5ms"));
    write(dir / "lost_a2l.spc", replaced(specText, "ecu.a2l", "gone.a2l"));
    // Where the A2L file is looked for: @A2L_FILEPATH joined with @A2L_FILE, a relative result
    // taken from the spec file's directory.
    const std::string a2lLines = "@A2L_FILE\necu.a2l\n@A2L_FILEPATH\n" + dir.string() + "/\n";
    const std::vector<std::pair<std::string, std::string>> a2lPlaces = {
        {"a2l_below.spc", "@A2L_FILE\necu.a2l\n@A2L_FILEPATH\nsub\n"},
        {"a2l_above.spc", "@A2L_FILE\necu.a2l\n@A2L_FILEPATH\n../elsewhere/\n"},
        {"a2l_absolute_name.spc",
         "@A2L_FILE\n/nonexistent_cell/ecu.a2l\n@A2L_FILEPATH\n" + dir.string() + "/\n"},
        {"a2l_no_directory.spc", "@A2L_FILE\ngone.a2l\n@A2L_FILEPATH\n$\n"},
        {"a2l_directory_without_slash.spc",
         "@A2L_FILE\ngone.a2l\n@A2L_FILEPATH\n" + dir.string() + "\n"},
    };
    for (const auto& [file, lines] : a2lPlaces)
        write(dir / file, replaced(specText, a2lLines, lines));
    write(dir / "port.spc", replaced(specText, "127.0.0.1:", "127.0.0.1:7"));
    // A keyword line and its value line taken out.
    auto without = [&](const std::string& keyword) {
        const size_t at = specText.find(keyword + "\n");
        EXPECT_NE(at, std::string::npos) << keyword;
        const size_t valueEnd = specText.find('\n', at + keyword.size() + 1);
        return specText.substr(0, at) + specText.substr(valueEnd + 1);
    };
    write(dir / "no_server.spc", without("@XCP_SERVER"));
    write(dir / "no_a2l.spc", without("@A2L_FILE"));
    write(dir / "unknown.spc", [&] {
        std::string text = specText;
        for (const char* n : {"counter_u8", "counter_u16", "counter_u32", "counter_u64", "ramp",
                              "sine_f32", "sine_f64", "temperature", "pressure"}) {
            text = replaced(text, std::string(n) + " ", std::string("no_") + n + " ");
        }
        return text;
    }());

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    auto a2lMissing = [&](const std::string& specName, const fs::path& a2lPath) {
        return "xcp_task: cannot read the A2L file " + a2lPath.string() + " that the spec file " +
               (dir / specName).string() +
               " names (@A2L_FILE, @A2L_FILEPATH): No such file or directory\n";
    };
    const Case cases[] = {
        {{spec().string(), "--bogus"}, 2, "--bogus"},
        // A file that cannot be read is a configuration error, named as the user gave it.
        {{"no_such_dir/missing.spc"},
         3,
         "xcp_task: cannot read the spec file no_such_dir/missing.spc: No such file or "
         "directory\n"},
        {{"--spec", "no_such_dir/missing.spc"},
         3,
         "xcp_task: cannot read the spec file no_such_dir/missing.spc: No such file or "
         "directory\n"},
        {{dir.string()},
         3,
         "xcp_task: cannot read the spec file " + dir.string() + ": it is a directory\n"},
        {{spec().string(), "--a2l", "no_such_dir/missing.a2l"},
         3,
         "xcp_task: cannot read the A2L file no_such_dir/missing.a2l: No such file or "
         "directory\n"},
        {{(dir / "a2l_below.spc").string()}, 3, a2lMissing("a2l_below.spc", dir / "sub/ecu.a2l")},
        {{(dir / "a2l_above.spc").string()},
         3,
         a2lMissing("a2l_above.spc", dir.parent_path() / "elsewhere/ecu.a2l")},
        {{(dir / "a2l_absolute_name.spc").string()},
         3,
         a2lMissing("a2l_absolute_name.spc", "/nonexistent_cell/ecu.a2l")},
        {{(dir / "a2l_no_directory.spc").string()},
         3,
         a2lMissing("a2l_no_directory.spc", dir / "gone.a2l")},
        {{(dir / "a2l_directory_without_slash.spc").string()},
         3,
         a2lMissing("a2l_directory_without_slash.spc", dir / "gone.a2l")},
        {{(dir / "no_server.spc").string()},
         3,
         "xcp_task: the spec file " + (dir / "no_server.spc").string() +
             " has no @XCP_SERVER section\n"},
        {{(dir / "no_a2l.spc").string()},
         3,
         "xcp_task: the spec file " + (dir / "no_a2l.spc").string() +
             " names no A2L file (@A2L_FILE)\n"},
        {{(dir / "port.spc").string()},
         3,
         "xcp_task: the spec file's @XCP_SERVER gives no usable host and port"},
        {{(dir / "lost_a2l.spc").string()},
         3,
         "xcp_task: cannot read the A2L file " + (dir / "gone.a2l").string() +
             " that the spec file " + (dir / "lost_a2l.spc").string() +
             " names (@A2L_FILE, @A2L_FILEPATH): No such file or directory\n"},
        {{spec().string(), "--a2l", (dir / "broken.a2l").string()},
         3,
         "xcp_task: " + (dir / "broken.a2l").string() + ":" + lineOf("/end MEASUREMENT") +
             ": /end CHARACTERISTIC does not close /begin MEASUREMENT of line " +
             lineOf("/begin MEASUREMENT") + "\n"},
        {{(dir / "trigger.spc").string()},
         3,
         "xcp_task: list 1 (medium): trigger event_5ms names no event channel of " +
             a2l().string() + "\n"},
        {{(dir / "unknown.spc").string()},
         3,
         "xcp_task: " + (dir / "unknown.spc").string() +
             ":11: list 0 (fast): no_counter_u8 is left out: no MEASUREMENT of that name in " +
             a2l().string() + "\n"},
        {{spec().string(), "--timeout-ms", "300"},
         4,
         "xcp_task: lost connection: no response to CONNECT within 300 ms from 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {XCP_TASK_PATH, "--task-name", taskName};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Subprocess run(argv, (dir / "run.out").string(), (dir / "run.err").string());
        EXPECT_EQ(run.wait(milliseconds(30000)), c.code) << c.message << "\n" << run.err();
        EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
    }
}

}  // namespace
