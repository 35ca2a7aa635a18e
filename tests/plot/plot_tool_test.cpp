// measlink_plot on small CSV recordings written here: the gaps it marks, the panels of chosen
// signals, and what it says of files it cannot draw.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;
using test_support::Subprocess;

class PlotTool : public ::testing::Test {
protected:
    test_support::TempDir dir{"plot_tool"};

    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    // A recording of two lists: list 0 every 10 ms with the samples from 0.5 s to 0.8 s lost,
    // list 1 every 100 ms.
    std::string writeRecording() const {
        std::ofstream out(path("run.csv"));
        out << "time_ns,daq,name,value\n";
        const int64_t start = 1'800'000'000'000'000'000;
        for (int i = 0; i < 100; ++i) {
            const int64_t t = start + i * 10'000'000LL;
            if (i % 10 == 0) out << t << ",1,pressure," << i * 0.5 << "\n";
            if (i > 50 && i < 80) continue;
            out << t << ",0,speed," << i << "\n";
            out << t << ",0,torque," << -i << "\n";
        }
        return path("run.csv");
    }

    int plot(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {MEASLINK_PLOT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        process = std::make_unique<Subprocess>(argv, path("plot.out"), path("plot.err"));
        return process->wait(milliseconds(60000)).value_or(-1);
    }

    std::vector<std::string> lines(const std::string& file) const {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::unique_ptr<Subprocess> process;
};

TEST_F(PlotTool, marks_the_lost_samples_of_a_list_as_a_gap_and_draws_every_point) {
    const std::string csv = writeRecording();
    ASSERT_EQ(plot({csv, "--points", path("run.points")}), 0) << process->err();
    const std::vector<std::string> drawn = lines(path("run.points"));
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], "# origin_ns 1800000000000000000");
    size_t points = 0;
    std::vector<std::string> gaps;
    for (const std::string& line : drawn) {
        if (line.starts_with("point,")) ++points;
        if (line.starts_with("gap,")) gaps.push_back(line);
    }
    EXPECT_EQ(points, 2u * 71u + 10u);
    // From the last sample before the loss to the first after it; list 1 has no gap.
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0], "gap,DAQ list 0,,0.5,0.8");
    EXPECT_TRUE(std::filesystem::exists(path("run.png")));  // the recording's name with .png
}

TEST_F(PlotTool, chosen_signals_get_a_panel_each) {
    const std::string csv = writeRecording();
    ASSERT_EQ(plot({csv, "--signals", "pressure,speed", "-o", path("two.png"), "--points",
                    path("two.points")}),
              0)
        << process->err();
    const std::vector<std::string> drawn = lines(path("two.points"));
    EXPECT_EQ(drawn.at(2), "point,pressure,pressure,0.0,0.0");
    bool torque = false;
    for (const std::string& line : drawn)
        torque = torque || line.find("torque") != std::string::npos;
    EXPECT_FALSE(torque);
    // Two panels of 250 pixels and 150 for the axis and the margins: the PNG's height.
    const std::string png = Subprocess::read(path("two.png"));
    ASSERT_GT(png.size(), 24u);
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    EXPECT_EQ((byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23), 650u);
}

// One list with signals of two units, one without a unit and a verbal one: a large value of
// one unit must not flatten the others, so each unit gets its own axis, as does each signal
// without a unit; the verbal signal is drawn at one level per text, its texts as they are
// (also one that CSV quotes).
TEST_F(PlotTool, gives_each_unit_an_axis_and_draws_verbal_values_at_their_texts) {
    {
        std::ofstream out(path("units.csv"));
        out << "time_ns,daq,name,value,unit\n";
        const char* states[] = {"OFF", "ON", "\"SAFE, LIMP\"", "ON"};
        for (int i = 0; i < 4; ++i) {
            const int64_t t = 1'800'000'000'000'000'000 + i * 10'000'000LL;
            out << t << ",0,total," << 1e10 + i << ",rpm\n";
            out << t << ",0,level," << i * 10 << ",%\n";
            out << t << ",0,speed," << i << ",rpm\n";
            out << t << ",0,count," << 200 + i << ",\n";
            out << t << ",0,state," << states[i] << ",\n";
        }
    }
    ASSERT_EQ(plot({path("units.csv"), "-o", path("units.png"), "--points", path("units.points")}),
              0)
        << process->err();
    std::vector<std::string> axes;
    std::vector<std::string> levels;
    std::vector<std::string> state;
    for (const std::string& line : lines(path("units.points"))) {
        if (line.starts_with("axis,")) axes.push_back(line);
        if (line.starts_with("level,")) levels.push_back(line);
        if (line.starts_with("point,DAQ list 0,state,")) state.push_back(line);
    }
    EXPECT_EQ(axes, (std::vector<std::string>{
                        "axis,DAQ list 0,total,0,rpm", "axis,DAQ list 0,speed,0,rpm",
                        "axis,DAQ list 0,level,1,%", "axis,DAQ list 0,count,2,count (no unit)",
                        "axis,DAQ list 0,state,3,state"}));
    EXPECT_EQ(levels, (std::vector<std::string>{"level,DAQ list 0,state,0,OFF",
                                                "level,DAQ list 0,state,1,ON",
                                                "level,DAQ list 0,state,2,SAFE, LIMP"}));
    ASSERT_EQ(state.size(), 4u);
    EXPECT_TRUE(state[2].ends_with(",2.0")) << state[2];
    EXPECT_TRUE(state[3].ends_with(",1.0")) << state[3];
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // RECORDING stands for the recording's path
    int code;
    std::string message;
};

class PlotToolRefuses : public PlotTool, public ::testing::WithParamInterface<BadInput> {};

TEST_P(PlotToolRefuses, with_its_code_and_a_message) {
    const std::string csv = writeRecording();
    { std::ofstream(path("other.csv")) << "a,b\n1,2\n"; }
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        args.push_back(a == "RECORDING" ? csv : a == "OTHER" ? path("other.csv") : a);
    }
    EXPECT_EQ(plot(args), GetParam().code);
    EXPECT_NE(process->err().find(GetParam().message), std::string::npos) << process->err();
}

INSTANTIATE_TEST_SUITE_P(
    PlotTool, PlotToolRefuses,
    ::testing::Values(BadInput{"unknown_signal",
                               {"RECORDING", "--signals", "rpm"},
                               3,
                               "measlink_plot: no such signal in the recording: rpm"},
                      BadInput{"not_a_recording", {"OTHER"}, 3, "not a CSV file of xcp_task"},
                      BadInput{
                          "missing_file", {"/nonexistent/run.csv"}, 3, "No such file or directory"},
                      BadInput{"wrong_picture_type",
                               {"RECORDING", "-o", "run.jpg"},
                               2,
                               "the output must end in .png or .svg"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
