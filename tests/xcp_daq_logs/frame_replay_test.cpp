// Frame replay: the record format, the reading rules and the end-of-file rules of readFrameData,
// read from files in a temporary directory through the replay path seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/xcp_daq_logs/logs_test_support.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_replay.h"

namespace {

using logs_test::TempDir;
using Bytes = std::vector<uint8_t>;

Bytes sequence(uint8_t first, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

std::string hexLine(uint8_t first, int count) {
    static const char* digits = "0123456789abcdef";
    std::string line;
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<uint8_t>(first + i);
        if (i > 0) line += ',';
        line += digits[value >> 4];
        line += digits[value & 0xf];
    }
    return line + "\n";
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FrameReplay : public logs_test::LibraryTest {
protected:
    void SetUp() override {
        CleanStateTest::SetUp();
        path_ = dir_.file("frames.txt");
        measlink_set_replay_path(path_.c_str());
    }
    void TearDown() override {
        logs_test::resetStreams();
        measlink_set_replay_path(nullptr);
        CleanStateTest::TearDown();
    }

    void replay(const std::string& content) {
        logs_test::writeFile(path_, content);
        ASSERT_TRUE(object_.openReadFrameData());
    }

    measlink object_;
    TempDir dir_;
    std::string path_;
};

struct Read {
    int64_t result;
    Bytes appended;
};

struct RecordCase {
    const char* name;
    std::string content;
    Bytes before;             // what the caller's vector holds before the first call
    std::vector<Read> reads;  // consecutive calls, each into a fresh copy of `before`
};

std::string twentyByteExample() { return "20\n" + hexLine(0x00, 16) + hexLine(0x10, 4); }

std::vector<RecordCase> recordCases() {
    return {
        {"twenty_byte_example_then_end",
         twentyByteExample(),
         {},
         {{20, sequence(0x00, 20)}, {0, {}}, {0, {}}}},
        {"letter_case_and_0x_prefix", "3\n0a,0B,0x0c\n", {}, {{3, {0x0a, 0x0b, 0x0c}}, {0, {}}}},
        {"value_1ff_gives_its_low_eight_bits", "1\n1ff\n", {}, {{1, {0xff}}}},
        {"value_with_minus_sign_wraps", "2\n-1,+2\n", {}, {{2, {0xff, 0x02}}}},
        {"value_beyond_unsigned_long_saturates", "1\n123456789abcdef0123\n", {}, {{1, {0xff}}}},
        {"prefix_without_digits_is_zero", "1\n0x\n", {}, {{1, {0x00}}}},
        // Only sixteen values are taken from a line; the next line is read as more data.
        {"twenty_values_on_a_line_keep_sixteen",
         "20\n" + hexLine(0x00, 20) + "aa,bb,cc,dd\n" + "1\n77\n",
         {},
         {{20, concat(sequence(0x00, 16), {0xaa, 0xbb, 0xcc, 0xdd})}, {1, {0x77}}, {0, {}}}},
        // The last data line is appended whole, even past the count.
        {"last_data_line_is_appended_whole",
         "20\n" + hexLine(0x00, 16) + hexLine(0x40, 16) + "2\n01,02\n",
         {},
         {{32, concat(sequence(0x00, 16), sequence(0x40, 16))}, {2, {0x01, 0x02}}}},
        {"blank_data_line_adds_nothing", "3\n01\n\n02,03\n", {}, {{3, {0x01, 0x02, 0x03}}}},
        {"blank_count_line_reads_one_data_line", "\n05,06\n07\n", {}, {{2, {0x05, 0x06}}, {0, {}}}},
        {"count_zero_reads_one_data_line",
         "0\n01,02,03,04,05\n",
         {},
         {{5, {0x01, 0x02, 0x03, 0x04, 0x05}}, {0, {}}}},
        {"negative_count_reads_one_data_line", "-5\n01,02\n", {}, {{2, {0x01, 0x02}}}},
        {"count_with_blanks_sign_and_trailing_text",
         "  +2 bytes\n01,02\n",
         {},
         {{2, {0x01, 0x02}}}},
        {"file_cut_inside_a_record",
         "20\n" + hexLine(0x00, 16),
         {},
         {{16, sequence(0x00, 16)}, {0, {}}}},
        {"last_line_without_line_feed", "2\n01,02", {}, {{2, {0x01, 0x02}}, {0, {}}}},
        {"count_line_cut_by_end_of_file_counts_nothing", "3", {}, {{0, {}}, {0, {}}}},
        {"carriage_returns_do_no_harm",
         "2\r\n01,02\r\n1\r\n03\r\n",
         {},
         {{2, {0x01, 0x02}}, {1, {0x03}}}},
        {"blanks_before_values", "2\n 01,\t02\n", {}, {{2, {0x01, 0x02}}}},
        // scanf matches a comma literally: a blank before it ends the line's values.
        {"blank_before_comma_ends_the_line", "2\n01 ,02\n03\n", {}, {{2, {0x01, 0x03}}}},
        {"text_after_a_value_ends_the_line", "3\n01,zz,02\n03,04\n", {}, {{3, {0x01, 0x03, 0x04}}}},
        {"nul_byte_ends_the_line", std::string("2\n01\0,02\n03\n", 12), {}, {{2, {0x01, 0x03}}}},
        {"appends_after_existing_bytes", "2\n01,02\n", {0xee, 0xef}, {{2, {0x01, 0x02}}}},
        {"empty_file", "", {}, {{0, {}}, {0, {}}}},
        {"long_line_of_blanks_before_a_value",
         "1\n" + std::string(1 << 20, ' ') + "7f\n",
         {},
         {{1, {0x7f}}}},
    };
}

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class FrameReplayRecords : public FrameReplay, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(FrameReplayRecords, reads_the_record) {
    const RecordCase& c = GetParam();
    replay(c.content);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        Bytes frame = c.before;
        EXPECT_EQ(measlink::readFrameData(&frame, 0), c.reads[i].result) << "call " << i;
        EXPECT_EQ(frame, concat(c.before, c.reads[i].appended)) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, FrameReplayRecords, ::testing::ValuesIn(recordCases()),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             return std::string(info.param.name);
                         });

// A cut last record is replayed short with a warning that names the line it starts on; a whole
// file ends without one.
struct CutCase {
    const char* name;
    std::string content;
    std::string warning;  // "" when none is due
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class FrameReplayCut : public FrameReplay, public ::testing::WithParamInterface<CutCase> {};

TEST_P(FrameReplayCut, warns_of_a_cut_last_record_with_its_line) {
    replay(GetParam().content);
    ::testing::internal::CaptureStderr();
    for (int call = 0; call < 6; ++call) {
        Bytes frame;
        measlink::readFrameData(&frame, 0);
    }
    const std::string written = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        GetParam().warning.empty() ? "" : "Replay file " + path_ + ", " + GetParam().warning + "\n";
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FrameReplayCut,
    ::testing::Values(CutCase{"data_cut_in_the_third_record",
                              "1\n05\n2\n01,02\n20\n" + hexLine(0x00, 16),
                              "line 5: the last record is cut: 20 bytes announced, 16 read"},
                      CutCase{"count_line_without_its_data", "1\n05\n20\n",
                              "line 3: the last record is cut: 20 bytes announced, 0 read"},
                      CutCase{"count_line_cut_by_the_end", "1\n05\n3",
                              "line 3: the last record is cut: 3 bytes announced, 0 read"},
                      CutCase{"whole_file", "1\n05\n2\n01,02\n", ""},
                      CutCase{"last_line_without_line_feed", "2\n01,02", ""},
                      CutCase{"blank_line_at_the_end", "2\n01,02\n\n", ""},
                      CutCase{"empty_file", "", ""}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(FrameReplay, read_before_any_open_returns_zero_and_appends_nothing) {
    logs_test::writeFile(path_, twentyByteExample());
    Bytes frame{0x01};
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 0);
    EXPECT_EQ(frame, Bytes{0x01});
}

TEST_F(FrameReplay, open_after_the_end_returns_true_without_rewinding) {
    replay(twentyByteExample());
    Bytes frame;
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 20);
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 0);
    EXPECT_TRUE(object_.openReadFrameData());
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 0);
    EXPECT_EQ(frame, sequence(0x00, 20));
}

TEST_F(FrameReplay, second_open_keeps_the_read_position) {
    replay("1\n01\n1\n02\n");
    Bytes frame;
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 1);
    EXPECT_TRUE(object_.openReadFrameData());
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 1);
    EXPECT_EQ(frame, (Bytes{0x01, 0x02}));
}

TEST_F(FrameReplay, missing_file_fails_and_a_later_open_succeeds) {
    EXPECT_FALSE(object_.openReadFrameData());
    EXPECT_FALSE(appData.frameReadFile.is_open());
    EXPECT_TRUE(appData.frameReadFile.fail());
    Bytes frame;
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 0);
    EXPECT_TRUE(frame.empty());

    logs_test::writeFile(path_, "1\n2a\n");
    EXPECT_TRUE(object_.openReadFrameData());
    EXPECT_TRUE(appData.frameReadFile.good());
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 1);
    EXPECT_EQ(frame, Bytes{0x2a});
}

TEST_F(FrameReplay, null_frame_reads_nothing) {
    replay("1\n01\n");
    EXPECT_EQ(measlink::readFrameData(nullptr, 0), 0);
    Bytes frame;
    EXPECT_EQ(measlink::readFrameData(&frame, 0), 1);
}

}  // namespace
