// The live table of a real run, as a terminal of 80 by 24 gets it: every line within 80
// columns, redrawn in place by moving the cursor back up (never by clearing the screen), each
// list's signals at their list's rate.
#include <stdlib.h>

#include <regex>
#include <sstream>

#include "tests/task_program/task_run_fixture.h"

namespace {

class LiveTableRun : public testing_support::TaskRun {
protected:
    void SetUp() override {
        TaskRun::SetUp();
        // xcp_task's standard output is a file here: the terminal's size comes from these.
        setenv("COLUMNS", "80", 1);
        setenv("LINES", "24", 1);
    }
    void TearDown() override {
        unsetenv("COLUMNS");
        unsetenv("LINES");
        TaskRun::TearDown();
    }
};

// The text as the terminal shows it line by line: cursor movements and line clears taken out.
std::vector<std::string> screenLines(const std::string& out) {
    const std::string plain = std::regex_replace(out, std::regex("\x1b\\[[0-9]*[AKJ]"), "");
    std::vector<std::string> lines;
    std::istringstream in(plain);
    for (std::string line; std::getline(in, line);) {
        const size_t cr = line.rfind('\r');
        lines.push_back(cr == std::string::npos ? line : line.substr(cr + 1));
    }
    return lines;
}

// The last table row of a signal, split into its words.
std::vector<std::string> lastRow(const std::vector<std::string>& lines, const std::string& name) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->rfind(name + " ", 0) != 0) continue;
        std::istringstream words(*it);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        return row;
    }
    return {};
}

TEST_F(LiveTableRun, fits_80_columns_redraws_in_place_and_shows_each_lists_rate) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    startTask({spec().string(), "--task-name", freshTaskName(), "--duration", "2.2", "--display",
               "table"});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    const std::string out = task->out();
    EXPECT_EQ(out.find("\x1b[H"), std::string::npos) << "the table homes the cursor";
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "the table clears the screen";
    EXPECT_NE(out.find("\x1b[12A"), std::string::npos) << "no redraw over the 12 lines drawn";
    std::vector<std::string> lines = screenLines(out.substr(0, out.find("summary:\n")));
    ASSERT_GT(lines.size(), 12u) << out;
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;

    struct Expected {
        const char* name;
        const char* rate;
    };
    for (const Expected& e : {Expected{"counter_u8", "1000.0"}, Expected{"counter_u64", "1000.0"},
                              Expected{"ramp", "100.0"}, Expected{"sine_f64", "100.0"},
                              Expected{"temperature", "10.0"}, Expected{"pressure", "10.0"}}) {
        const std::vector<std::string> row = lastRow(lines, e.name);
        ASSERT_GE(row.size(), 4u) << e.name << "\n" << out;
        EXPECT_EQ(row.back(), e.rate) << e.name;
    }
    // The ECU time in ns, digit for digit, not 1.8e+09.
    const std::vector<std::string> u64 = lastRow(lines, "counter_u64");
    EXPECT_TRUE(std::regex_match(u64.at(2), std::regex("[0-9]{10}"))) << u64.at(2);
}

}  // namespace
