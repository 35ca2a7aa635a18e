// The live table's layout on terminals of several sizes, and the signals' rates.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <thread>

#include "tools/outputs/live_display.h"
#include "tools/outputs/live_table.h"
#include "tools/outputs/signal_rate.h"

namespace {

using xcptask::layOutLiveTable;
using xcptask::LiveTableRow;
using xcptask::SignalRate;

// The simulator's signals with the widest values they take.
std::vector<LiveTableRow> simulatorRows() {
    return {
        {"counter_u8", 0, "255", "", "07:05:03.123", "1000.0"},
        {"counter_u32", 0, "4294967295", "", "07:05:03.123", "1000.0"},
        {"counter_u64", 0, "18446744073709549568", "", "07:05:03.123", "1000.0"},
        {"sine_f64", 1, "-249.99999999999997", "", "07:05:03.120", "100.0"},
        {"pressure", 2, "949.9", "kPa", "07:05:03.100", "10.0"},
        {"a_measurement_with_a_rather_long_name", 2, "-40", "degC", "07:05:03.100", "10.0"},
    };
}

struct Terminal {
    const char* label;
    size_t width;
    size_t height;
    bool listShown;
    bool unitShown;
    bool timeShown;
};

void PrintTo(const Terminal& t, std::ostream* out) { *out << t.label; }

class LiveTableLayout : public ::testing::TestWithParam<Terminal> {};

TEST_P(LiveTableLayout, fits_the_terminal_and_shows_every_value_in_full) {
    const Terminal& t = GetParam();
    const auto rows = simulatorRows();
    const auto lines = layOutLiveTable(
        "12.3 s  datagrams 123456789  messages 123456789  values 1234567890  lost 0", rows, t.width,
        t.height);
    ASSERT_EQ(lines.size(), 3 + rows.size());
    for (const std::string& line : lines) EXPECT_LE(line.size(), t.width) << line;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& line = lines[3 + i];
        EXPECT_NE(line.find(" " + rows[i].value + " "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" " + rows[i].rate)) << line;
        EXPECT_EQ(line.find(rows[i].sampleTime) != std::string::npos, t.timeShown) << line;
    }
    EXPECT_EQ(lines[2].find(" list ") != std::string::npos, t.listShown) << lines[2];
    EXPECT_EQ(lines[2].find(" unit") != std::string::npos, t.unitShown) << lines[2];
    EXPECT_EQ(lines[2].find("sample time") != std::string::npos, t.timeShown) << lines[2];
}

INSTANTIATE_TEST_SUITE_P(Sizes, LiveTableLayout,
                         ::testing::Values(Terminal{"wide_132", 132, 50, true, true, true},
                                           Terminal{"standard_80", 80, 24, true, true, true},
                                           Terminal{"narrow_70", 70, 24, true, true, false},
                                           Terminal{"narrow_60", 60, 24, true, false, false},
                                           Terminal{"narrow_56", 56, 24, false, false, false},
                                           Terminal{"narrow_40", 40, 24, false, false, false}),
                         [](const ::testing::TestParamInfo<Terminal>& info) {
                             return std::string(info.param.label);
                         });

TEST(LiveTableLayoutLimits, rows_beyond_the_height_are_summed_up_in_one_line) {
    std::vector<LiveTableRow> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({"s" + std::to_string(i), 0, "1", "", "-", "-"});
    const auto lines = layOutLiveTable("status", rows, 80, 24);
    // One line of the terminal stays free below the table.
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines.back(), "... 21 more signals (a taller terminal shows them)");
}

TEST(LiveTableLayoutLimits, a_long_name_is_shortened_with_a_mark) {
    const auto lines = layOutLiveTable("status", simulatorRows(), 80, 24);
    EXPECT_EQ(lines[8].rfind("a_measurement_with_a_ra~ ", 0), 0u) << lines[8];
}

// What a display writes into a file for two drawings, with or without a line between them.
std::string twoDrawings(bool lineBetween) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return "";
    {
        xcptask::LiveDisplay display(xcptask::MeasurementPlan{}, xcptask::LiveDisplay::Mode::Table,
                                     out);
        display.update({});
        if (lineBetween) display.keepWhatIsDrawn();
        std::this_thread::sleep_for(display.interval() + std::chrono::milliseconds(20));
        display.update({});
        display.finish();
    }
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    const size_t n = std::fread(text.data(), 1, text.size(), out);
    std::fclose(out);
    text.resize(n);
    return text;
}

TEST(LiveDisplayRedraw, backs_up_over_its_own_lines_only) {
    // The first drawing starts where the cursor stands; the second backs up over its 3 lines.
    const std::string redrawn = twoDrawings(false);
    EXPECT_EQ(redrawn.rfind("\r", 0), 0u) << redrawn;
    const size_t up = redrawn.find("\x1b[3A");
    ASSERT_NE(up, std::string::npos) << redrawn;
    EXPECT_EQ(redrawn.find("\x1b[3A", up + 1), std::string::npos) << redrawn;
    // A note written between the drawings stays: the second one starts below it.
    EXPECT_EQ(twoDrawings(true).find("\x1b[3A"), std::string::npos);
}

constexpr int64_t kMsInNs = 1000000;

// Looks every 250 ms of wall time at a 10 Hz signal, as the table does.
TEST(SignalRates, a_10_hz_signal_shows_exactly_10_however_the_looks_fall) {
    SignalRate rate(1000 * kMsInNs);
    const int64_t start = 1700000000000000000;
    std::vector<double> seen;
    for (int look = 0; look < 40; ++look) {
        const int64_t wall = look * 250 * kMsInNs + 7 * kMsInNs;
        const uint64_t writes = static_cast<uint64_t>(wall / (100 * kMsInNs)) + 1;
        rate.look(writes, start + static_cast<int64_t>(writes - 1) * 100 * kMsInNs, wall);
        if (const auto r = rate.perSecond()) seen.push_back(*r);
    }
    ASSERT_GT(seen.size(), 30u);
    for (double r : seen) EXPECT_DOUBLE_EQ(r, 10.0);
}

TEST(SignalRates, a_lost_sample_lowers_the_rate_for_one_window_only) {
    SignalRate rate(1000 * kMsInNs);
    uint64_t writes = 0;
    for (int64_t t = 0; t <= 3000; t += 10) {  // 100 Hz, the sample of 1500 ms lost
        if (t != 1500) ++writes;
        rate.look(writes, t * kMsInNs, t * kMsInNs);
        if (t == 2000) {
            EXPECT_NEAR(*rate.perSecond(), 99.0, 0.2);
        }
    }
    EXPECT_DOUBLE_EQ(*rate.perSecond(), 100.0);
}

TEST(SignalRates, no_rate_before_two_values_and_zero_once_they_stop) {
    SignalRate rate(1000 * kMsInNs);
    rate.look(0, 0, 0);
    EXPECT_FALSE(rate.perSecond());
    rate.look(1, 5 * kMsInNs, 10 * kMsInNs);
    EXPECT_FALSE(rate.perSecond());
    rate.look(2, 105 * kMsInNs, 110 * kMsInNs);
    EXPECT_DOUBLE_EQ(*rate.perSecond(), 10.0);
    rate.look(2, 105 * kMsInNs, 2200 * kMsInNs);
    EXPECT_DOUBLE_EQ(*rate.perSecond(), 0.0);
}

}  // namespace
