// xcp_task --mdf with real processes on loopback: the ECU simulator is measured with --csv and
// --mdf at once, and the tests' own MDF reader must find in the file exactly the CSV's values and
// sample times, channel by channel, in every list and for both byte orders. A run killed with
// SIGKILL leaves a file that reads back up to its last complete block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/csv_file.h"
#include "tests/support/mdf_file_reader.h"
#include "tests/support/subprocess.h"
#include "tests/task_program/task_run_fixture.h"
#include "tools/ecu_sim/signals.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::Subprocess;

struct Point {
    int64_t timeNs;
    double value;
    bool operator==(const Point&) const = default;
};

struct Series {
    int daq = -1;
    std::string unit;
    std::vector<Point> points;
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();  // an empty last field
    return fields;
}

// The CSV's values by name, in write order. Only whole lines count: a killed run may leave a
// last line cut short.
std::map<std::string, Series> csvSeries(const fs::path& path) {
    std::map<std::string, Series> out;
    test_support::forEachCsvRow(path.string(), test_support::CsvEnd::MayBeCutShort,
                                [&](const test_support::CsvRow& row) {
                                    Series& s = out[row.name];
                                    s.daq = row.daq;
                                    s.unit = row.unit;
                                    s.points.push_back({row.timeNs, row.number()});
                                });
    return out;
}

// The digest as the coreutils program gives it.
std::string sha256sumOf(const fs::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(line).substr(0, 64) : "";
}

// The list number that a group's source names ("... DAQ list N, ...").
int daqListOf(const mdfread::Group& g) {
    const std::string key = "DAQ list ";
    const size_t at = g.sourceName.find(key);
    if (at == std::string::npos) return -1;
    return std::stoi(g.sourceName.substr(at + key.size()));
}

// The MDF file's values by channel name as the CSV would list them: sample time in ns since
// the epoch, value.
std::map<std::string, Series> mdfSeries(const mdfread::File& f) {
    std::map<std::string, Series> out;
    for (const mdfread::Group& g : f.groups) {
        EXPECT_FALSE(g.channels.empty());
        if (g.channels.empty()) continue;
        const mdfread::Channel& time = g.channels[0];
        EXPECT_EQ(time.channelType, 2) << g.acquisitionName;
        for (size_t c = 1; c < g.channels.size(); ++c) {
            Series& s = out[g.channels[c].name];
            s.daq = daqListOf(g);
            s.unit = g.channels[c].unit;
            for (size_t r = 0; r < g.records; ++r) {
                const auto& v = g.channels[c].values[r];
                if (!v) continue;
                const int64_t ns = static_cast<int64_t>(f.startTimeNs) +
                                   static_cast<int64_t>(std::llround(*time.values[r] * 1e9));
                s.points.push_back({ns, *v});
            }
        }
    }
    return out;
}

// The points measlink_plot drew (--points), by signal, as CSV rows would give them.
std::map<std::string, Series> plottedSeries(const fs::path& path, size_t* gaps = nullptr) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const std::string key = "# origin_ns ";
    EXPECT_TRUE(line.starts_with(key)) << line;
    const int64_t origin = std::stoll(line.substr(key.size()));
    std::getline(in, line);
    EXPECT_EQ(line, "kind,panel,signal,x,y");
    std::map<std::string, Series> out;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line);
        if (f.at(0) == "gap") {
            if (gaps != nullptr) ++*gaps;
            continue;
        }
        if (f.at(0) != "point") continue;  // the axes and the levels of verbal values
        Series& s = out[f.at(2)];
        const std::string list = "DAQ list ";
        s.daq = f.at(1).starts_with(list) ? std::stoi(f.at(1).substr(list.size())) : -1;
        s.points.push_back({origin + static_cast<int64_t>(std::llround(std::stod(f.at(3)) * 1e9)),
                            std::stod(f.at(4))});
    }
    return out;
}

// Width and height from a PNG file's IHDR chunk; 0, 0 when it is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& path) {
    const std::string bytes = Subprocess::read(path.string());
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

void expectSameSeries(const std::map<std::string, Series>& got,
                      const std::map<std::string, Series>& expected, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (const auto& [name, e] : expected) {
        ASSERT_EQ(got.count(name), 1u) << what << ": " << name;
        const Series& g = got.at(name);
        EXPECT_EQ(g.daq, e.daq) << what << ": " << name;
        ASSERT_EQ(g.points.size(), e.points.size()) << what << ": " << name;
        for (size_t i = 0; i < g.points.size(); ++i) {
            ASSERT_EQ(g.points[i], e.points[i]) << what << ": " << name << " at " << i;
        }
    }
}

class MdfEndToEnd : public testing_support::TaskRun {
protected:
    // xcp_task on the simulator's spec file with a fresh task name and no live display.
    void startTask(std::vector<std::string> args) {
        std::vector<std::string> argv = {spec().string(), "--task-name", freshTaskName(),
                                         "--display", "none"};
        argv.insert(argv.end(), args.begin(), args.end());
        TaskRun::startTask(argv);
    }

    fs::path csv() const { return dir / "values.csv"; }
    fs::path mdf() const { return dir / "values.mf4"; }
};

struct MdfRunKind {
    const char* byteOrder;
    bool compress;  // --mdf-compress
};

class MdfByteOrders : public MdfEndToEnd, public ::testing::WithParamInterface<MdfRunKind> {};

TEST_P(MdfByteOrders, the_file_holds_exactly_the_csv_values_and_times_of_every_list) {
    startSimulator({"--byte-order", GetParam().byteOrder});
    std::vector<std::string> args = {"--duration",   "3",     "--csv",
                                     csv().string(), "--mdf", mdf().string()};
    if (GetParam().compress) args.emplace_back("--mdf-compress");
    startTask(args);
    const std::optional<int> code = task->wait(milliseconds(60000));
    ASSERT_EQ(code, 0) << taskOutput();

    const mdfread::File f = mdfread::readFile(mdf().string());
    EXPECT_EQ(f.fileId, "MDF     ");
    EXPECT_EQ(f.unfinishedFlags, 0);
    EXPECT_EQ(f.program, "xcp_task");
    EXPECT_NE(f.historyComment.find("<tool_id>xcp_task</tool_id>"), std::string::npos);
    // The header names the A2L file with its content's digest (as sha256sum computes it), the
    // spec file and the slave.
    const std::string digest = sha256sumOf(a2l());
    ASSERT_EQ(digest.size(), 64u);
    for (const std::string& part : {"<e name=\"A2L file\">" + a2l().string() + "</e>",
                                    "<e name=\"A2L SHA-256\">" + digest + "</e>",
                                    "<e name=\"spec file\">" + spec().string() + "</e>",
                                    std::string("<e name=\"slave\">127.0.0.1:")}) {
        EXPECT_NE(f.comment.find(part), std::string::npos) << part << " in " << f.comment;
    }
    EXPECT_EQ(f.timeFlags, 2);
    // The start time is the measurement's: before the first sample, within the run.
    const std::map<std::string, Series> fromCsv = csvSeries(csv());
    int64_t firstCsvNs = INT64_MAX;
    for (const auto& [name, s] : fromCsv) firstCsvNs = std::min(firstCsvNs, s.points.at(0).timeNs);
    EXPECT_LE(static_cast<int64_t>(f.startTimeNs), firstCsvNs + 1000000);
    EXPECT_GT(static_cast<int64_t>(f.startTimeNs), firstCsvNs - 2000000000);

    // One data group per list, in list order, each saying where its data came from.
    ASSERT_EQ(f.groups.size(), 3u);
    const std::vector<std::string> lists = {"fast", "medium", "slow"};
    std::map<std::string, const mdfread::Channel*> channels;
    for (size_t i = 0; i < f.groups.size(); ++i) {
        const mdfread::Group& g = f.groups[i];
        EXPECT_EQ(g.acquisitionName, lists[i]);
        EXPECT_EQ(daqListOf(g), static_cast<int>(i)) << g.sourceName;
        EXPECT_NE(g.sourceName.find("XCP on UDP"), std::string::npos) << g.sourceName;
        EXPECT_NE(g.sourceName.find("event channel " + std::to_string(i)), std::string::npos);
        EXPECT_TRUE(g.sourcePath.starts_with("127.0.0.1:")) << g.sourcePath;
        EXPECT_EQ(g.cycleCount, g.records);
        EXPECT_GT(g.records, 0u);
        EXPECT_EQ(g.compressedBlocks, GetParam().compress ? g.dataBlocks : 0u);
        EXPECT_EQ(g.channels.at(0).name, "time");
        EXPECT_EQ(g.channels.at(0).syncType, 1);
        EXPECT_EQ(g.channels.at(0).unit, "s");
        for (size_t c = 1; c < g.channels.size(); ++c)
            channels[g.channels[c].name] = &g.channels[c];
    }
    // Each signal with its description, limits and the ECU's own data type, in the ECU's byte
    // order (MDF: 0/1 unsigned, 2/3 signed, 4/5 real, the odd ones big-endian), and the A2L
    // conversion as the channel's: pressure's linear one, 1:1 for the others.
    const bool motorola = std::string(GetParam().byteOrder) == "motorola";
    for (const ecusim::SignalInfo& s : ecusim::signalTable()) {
        const std::string name(s.name);
        ASSERT_EQ(channels.count(name), 1u) << name;
        const mdfread::Channel& c = *channels[name];
        EXPECT_EQ(c.comment, s.description) << name;
        EXPECT_TRUE(c.hasLimits) << name;
        EXPECT_EQ(c.limitMin, s.lowerLimit) << name;
        EXPECT_EQ(c.limitMax, s.upperLimit) << name;
        EXPECT_TRUE(c.conversionHasRange) << name;
        const int base =
            s.type == ecusim::A2lType::SWORD ? 2
            : s.type == ecusim::A2lType::FLOAT32_IEEE || s.type == ecusim::A2lType::FLOAT64_IEEE
                ? 4
                : 0;
        const size_t bytes = ecusim::a2lTypeSize(s.type);
        EXPECT_EQ(c.dataType, base + (motorola && bytes > 1 ? 1 : 0)) << name;
        EXPECT_EQ(c.bitCount, 8 * bytes) << name;
        if (name == "pressure") {
            EXPECT_EQ(c.conversionType, 1) << name;
            EXPECT_EQ(c.conversionValues,
                      (std::vector<double>{ecusim::PRESSURE_OFFSET, ecusim::PRESSURE_FACTOR}));
        } else {
            EXPECT_EQ(c.conversionType, 0) << name;
        }
    }
    EXPECT_EQ(channels.at("pressure")->unit, "kPa");

    // Every value at its sample time, exactly as the CSV has it.
    const std::map<std::string, Series> fromMdf = mdfSeries(f);
    ASSERT_EQ(fromMdf.size(), fromCsv.size());
    size_t values = 0;
    for (const auto& [name, expected] : fromCsv) {
        ASSERT_EQ(fromMdf.count(name), 1u) << name;
        const Series& got = fromMdf.at(name);
        EXPECT_EQ(got.daq, expected.daq) << name;
        EXPECT_EQ(got.unit, expected.unit) << name;
        ASSERT_EQ(got.points.size(), expected.points.size()) << name;
        for (size_t i = 0; i < got.points.size(); ++i) {
            ASSERT_EQ(got.points[i], expected.points[i]) << name << " at " << i;
        }
        values += got.points.size();
    }
    EXPECT_GT(values, 10000u);
}

INSTANTIATE_TEST_SUITE_P(MdfEndToEnd, MdfByteOrders,
                         ::testing::Values(MdfRunKind{"intel", false},
                                           MdfRunKind{"motorola", false},
                                           MdfRunKind{"intel", true}),
                         [](const auto& info) {
                             return std::string(info.param.byteOrder) +
                                    (info.param.compress ? "_compressed" : "");
                         });

TEST_F(MdfEndToEnd, a_killed_run_leaves_a_file_readable_up_to_its_last_complete_block) {
    startSimulator({});
    startTask({"--duration", "60", "--csv", csv().string(), "--mdf", mdf().string()});
    // Read the file while it is written: between two of the writer's writes it is always whole.
    // A look that overlaps a write in progress may see half of it, so a look that fails is
    // repeated; two failures in a row would mean a file left broken.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t looks = 0;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << taskOutput();
        ASSERT_FALSE(task->wait(milliseconds(50)).has_value()) << taskOutput();
        if (!fs::exists(mdf())) continue;
        mdfread::File f;
        try {
            f = mdfread::readFile(mdf().string());
        } catch (const mdfread::MdfFormatError&) {
            std::this_thread::sleep_for(milliseconds(3));
            ASSERT_NO_THROW(f = mdfread::readFile(mdf().string())) << "look " << looks;
        }
        ++looks;
        EXPECT_EQ(f.fileId, "UnFinMF ");
        if (f.groups.size() == 3 && std::all_of(f.groups.begin(), f.groups.end(),
                                                [](const auto& g) { return g.dataBlocks >= 2; })) {
            break;
        }
    }
    std::this_thread::sleep_for(milliseconds(300));
    task->signal(SIGKILL);
    ASSERT_EQ(task->wait(milliseconds(5000)), 128 + SIGKILL);

    const mdfread::File f = mdfread::readFile(mdf().string());
    EXPECT_EQ(f.fileId, "UnFinMF ");
    // At most the cycle counters may lag (a kill inside a flush); the data lists are whole.
    EXPECT_EQ(f.unfinishedFlags & ~1u, 0u);
    ASSERT_EQ(f.groups.size(), 3u);
    for (const mdfread::Group& g : f.groups) {
        EXPECT_GE(g.dataBlocks, 2u) << g.acquisitionName;
        EXPECT_LE(g.cycleCount, g.records) << g.acquisitionName;
        EXPECT_GT(g.records, 0u) << g.acquisitionName;
    }
    // The fast list carries the ECU time (counter_u64): each of its records is checked against
    // the simulator's signals at that time.
    const mdfread::Group& fast = f.groups[0];
    std::map<std::string, const mdfread::Channel*> byName;
    for (const mdfread::Channel& c : fast.channels) byName[c.name] = &c;
    ASSERT_EQ(byName.count("counter_u64"), 1u);
    for (size_t r = 0; r < fast.records; ++r) {
        const auto ecuTime = static_cast<uint64_t>(*byName["counter_u64"]->values[r]);
        for (const char* name : {"counter_u8", "counter_u16", "counter_u32"}) {
            ASSERT_EQ(byName[name]->values[r], ecusim::physicalValue(name, ecuTime))
                << name << " in record " << r;
        }
    }
    // As far as the CSV got before the kill, it agrees with the file.
    const std::map<std::string, Series> fromCsv = csvSeries(csv());
    const std::map<std::string, Series> fromMdf = mdfSeries(f);
    for (const auto& [name, expected] : fromCsv) {
        const Series& got = fromMdf.at(name);
        const size_t n = std::min(got.points.size(), expected.points.size());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(got.points[i], expected.points[i]) << name;
    }
}

TEST_F(MdfEndToEnd, the_run_picture_shows_every_list_with_exactly_the_csv_values) {
    startSimulator({});
    const fs::path picture = dir / "run.png";
    startTask({"--duration", "2", "--csv", csv().string(), "--mdf", mdf().string(), "--plot",
               picture.string()});
    ASSERT_EQ(task->wait(milliseconds(60000)), 0) << taskOutput();

    // Three lists, three panels of 250 pixels, 150 for the axis and the margins.
    EXPECT_EQ(pngSize(picture), std::make_pair(1200u, 900u));
    // Not blank: many colours (the lines, the text, its smoothing), and more than a few pixels
    // that are not white.
    Subprocess inspect({"/usr/bin/python3", "-c",
                        "import sys, numpy, matplotlib.image as image\n"
                        "a = image.imread(sys.argv[1])[:, :, :3]\n"
                        "colours = len(numpy.unique(a.reshape(-1, 3), axis=0))\n"
                        "inked = float((a.sum(axis=2) < 2.9).mean())\n"
                        "print(colours, inked)\n",
                        picture.string()},
                       (dir / "inspect.out").string(), (dir / "inspect.err").string());
    ASSERT_EQ(inspect.wait(milliseconds(60000)), 0) << inspect.err();
    std::istringstream figures(inspect.out());
    size_t colours = 0;
    double inked = 0;
    figures >> colours >> inked;
    EXPECT_GT(colours, 20u) << inspect.out();
    EXPECT_GT(inked, 0.01) << inspect.out();
    EXPECT_LT(inked, 0.5) << inspect.out();

    // Drawn again with its points written out, the picture is the same, and its points are the
    // CSV's values at the CSV's times; drawn from the CSV, too.
    const std::map<std::string, Series> fromCsv = csvSeries(csv());
    const fs::path again = dir / "again.png";
    Subprocess plotMdf({MEASLINK_PLOT_PATH, mdf().string(), "-o", again.string(), "--points",
                        (dir / "mdf.points").string()},
                       (dir / "plot.out").string(), (dir / "plot.err").string());
    ASSERT_EQ(plotMdf.wait(milliseconds(60000)), 0) << plotMdf.err();
    EXPECT_EQ(Subprocess::read(again.string()), Subprocess::read(picture.string()));
    expectSameSeries(plottedSeries(dir / "mdf.points"), fromCsv, "from the MDF file");
    Subprocess plotCsv({MEASLINK_PLOT_PATH, csv().string(), "-o", (dir / "csv.svg").string(),
                        "--points", (dir / "csv.points").string()},
                       (dir / "plot.out").string(), (dir / "plot.err").string());
    ASSERT_EQ(plotCsv.wait(milliseconds(60000)), 0) << plotCsv.err();
    expectSameSeries(plottedSeries(dir / "csv.points"), fromCsv, "from the CSV file");
    EXPECT_NE(Subprocess::read((dir / "csv.svg").string()).find("<svg"), std::string::npos);
}

TEST_F(MdfEndToEnd, an_mdf_file_that_cannot_be_written_is_a_configuration_error) {
    startSimulator({});
    startTask({"--duration", "1", "--mdf", (dir / "missing" / "run.mf4").string()});
    EXPECT_EQ(task->wait(milliseconds(30000)), 3) << taskOutput();
    EXPECT_NE(
        task->err().find("xcp_task: cannot write the MDF file: cannot create " +
                         (dir / "missing" / "run.mf4").string() + ": No such file or directory"),
        std::string::npos)
        << taskOutput();
}

// measlink_replay --mdf gives, from a recording and the measurement list written beside it,
// the run's own MDF file: the same groups and channels (names, data types, conversions,
// comments, limits, sources), the same header facts, and the same values at the same times.
TEST_F(MdfEndToEnd, a_replayed_recording_writes_the_runs_mdf_file_again) {
    startSimulator({"--byte-order", "motorola"});
    const fs::path recording = dir / "run.frames";
    startTask({"--duration", "2", "--record", recording.string(), "--mdf", mdf().string()});
    ASSERT_EQ(task->wait(milliseconds(60000)), 0) << taskOutput();
    const fs::path again = dir / "again.mf4";
    Subprocess replay({MEASLINK_REPLAY_PATH, recording.string(), "--mdf", again.string()},
                      (dir / "replay.out").string(), (dir / "replay.err").string());
    ASSERT_EQ(replay.wait(milliseconds(60000)), 0) << replay.err();

    const mdfread::File run = mdfread::readFile(mdf().string());
    const mdfread::File replayed = mdfread::readFile(again.string());
    EXPECT_EQ(replayed.fileId, "MDF     ");
    EXPECT_EQ(replayed.startTimeNs, run.startTimeNs);
    EXPECT_EQ(replayed.comment, run.comment);
    EXPECT_EQ(replayed.timeZoneMinutes, run.timeZoneMinutes);
    EXPECT_NE(replayed.historyComment.find("<tool_id>measlink_replay</tool_id>"),
              std::string::npos);
    ASSERT_EQ(replayed.groups.size(), run.groups.size());
    for (size_t g = 0; g < run.groups.size(); ++g) {
        const mdfread::Group& a = run.groups[g];
        const mdfread::Group& b = replayed.groups[g];
        EXPECT_EQ(b.acquisitionName, a.acquisitionName);
        EXPECT_EQ(b.comment, a.comment);
        EXPECT_EQ(b.sourceName, a.sourceName);
        EXPECT_EQ(b.sourcePath, a.sourcePath);
        ASSERT_EQ(b.records, a.records) << a.acquisitionName;
        ASSERT_EQ(b.channels.size(), a.channels.size());
        for (size_t c = 0; c < a.channels.size(); ++c) {
            const mdfread::Channel& x = a.channels[c];
            const mdfread::Channel& y = b.channels[c];
            EXPECT_EQ(y.name, x.name);
            EXPECT_EQ(y.unit, x.unit);
            EXPECT_EQ(y.comment, x.comment);
            EXPECT_EQ(y.dataType, x.dataType) << x.name;
            EXPECT_EQ(y.bitCount, x.bitCount) << x.name;
            EXPECT_EQ(y.conversionType, x.conversionType) << x.name;
            EXPECT_EQ(y.conversionValues, x.conversionValues) << x.name;
            EXPECT_EQ(y.limitMin, x.limitMin) << x.name;
            EXPECT_EQ(y.limitMax, x.limitMax) << x.name;
            EXPECT_EQ(y.raws, x.raws) << x.name;
            EXPECT_EQ(y.values, x.values) << x.name;
        }
    }
}

}  // namespace
