// The DAQ packet decoder: raw values of every size, byte order and data type into integer and
// real host variables; the frame-level rules (timestamp test, messages, truncation).
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/xcp_daq_path/path_fixture.h"

namespace {

using measlink_internal::CapturedDiagnostics;
using path_test::MeasurementPathTest;
using path_test::Placement;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One entry at byte 2 of ODT 0 of list 0, decoded from a frame without timestamp.
struct ValueCase {
    const char* name;
    int size;
    int byteOrder;  // 0: most significant byte first in the packet
    measurementDataType type;
    std::vector<uint8_t> valueBytes;
    double factor, offset, minimum, maximum;
    int kind;
    double expected;  // the integer written, or the real; NaN: a NaN real
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
std::vector<uint8_t> le64(uint64_t v) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
std::vector<uint8_t> be64(uint64_t v) {
    std::vector<uint8_t> b = le64(v);
    return {b.rbegin(), b.rend()};
}

constexpr int INT = TVX_KIND_INTEGER;
constexpr int REAL = TVX_KIND_REAL;
constexpr int DBL = TVX_KIND_DOUBLE;
constexpr auto U = MEASUREMENT_UNSIGNED;
constexpr auto S = MEASUREMENT_SIGNED;
constexpr auto F32 = MEASUREMENT_FLOAT32;
constexpr auto F64 = MEASUREMENT_FLOAT64;
constexpr double BIG = 1.0e300;

const std::vector<ValueCase> kUnsignedCases = {
    // 1 byte: scaled before clamping, no cut to 8 bits.
    {"u8_raw_200_times_2_is_400_not_144", 1, 1, U, {200}, 2, 0, 0, 1000, INT, 400},
    {"u8_real_variable_gets_scaled_value", 1, 1, U, {200}, 0.5, 1, 0, 1000, REAL, 101.0},
    {"u8_byte_order_0_is_not_rearranged", 1, 0, U, {0xAB}, 1, 0, 0, 1000, INT, 0xAB},
    {"u8_below_minimum_after_offset_gives_minimum", 1, 1, U, {5}, 1, -10, 0, 100, INT, 0},
    // 2 bytes: both byte orders, no cut to 16 bits, offset applied to the whole product.
    {"u16_big_endian_0x12_0x34", 2, 0, U, {0x12, 0x34}, 1, 0, 0, BIG, INT, 0x1234},
    {"u16_little_endian_0x12_0x34", 2, 1, U, {0x12, 0x34}, 1, 0, 0, BIG, INT, 0x3412},
    {"u16_real_variable_big_endian", 2, 0, U, {0x12, 0x34}, 0.5, 0, 0, BIG, REAL, 2330.0},
    {"u16_scaled_past_16_bits_keeps_all_bits", 2, 1, U, {0xFF, 0xFF}, 4, 10, 0, BIG, INT, 262150},
    {"u16_above_maximum_gives_maximum", 2, 1, U, {0xF4, 0x01}, 1, 0, 0, 100, INT, 100},
    {"u16_all_ones_is_65535_by_default", 2, 1, U, {0xFF, 0xFF}, 1, 0, -BIG, BIG, INT, 65535},
    // 4 bytes.
    {"u32_raw_10_half_plus_1_real", 4, 1, U, le32(10), 0.5, 1, 0, 100, REAL, 6.0},
    {"u32_raw_10_half_plus_1_integer", 4, 1, U, le32(10), 0.5, 1, 0, 100, INT, 6},
    {"u32_raw_0_offset_minus_40_gives_minus_40_not_215", 4, 1, U, le32(0), 0.5, -40, -40, 215, INT,
     -40},
    {"u32_big_endian_bytes_01_02_03_04", 4, 0, U, {1, 2, 3, 4}, 1, 0, 0, BIG, INT, 0x01020304},
    {"u32_little_endian_bytes_01_02_03_04", 4, 1, U, {1, 2, 3, 4}, 1, 0, 0, BIG, INT, 0x04030201},
    {"u32_real_below_minimum_gives_minimum", 4, 1, U, le32(3), 1, 0, 10, 20, DBL, 10.0},
    {"u32_real_above_maximum_gives_maximum", 4, 0, U, be32(30), 1, 0, 10, 20, REAL, 20.0},
    // Conversion to the integer variable: truncation toward zero, saturation, NaN.
    {"integer_truncates_positive_toward_zero", 4, 1, U, le32(7), 0.5, 0, -10, 10, INT, 3},
    {"integer_truncates_negative_toward_zero", 4, 1, U, le32(7), -0.5, 0, -10, 10, INT, -3},
    {"integer_saturates_at_int32_max", 4, 1, U, le32(0xFFFFFFFF), 1, 0, 0, BIG, INT, INT32_MAX},
    {"integer_saturates_at_int32_min", 4, 1, U, le32(0xFFFFFFFF), -1, 0, -BIG, 0, INT, INT32_MIN},
    {"integer_nan_gives_0", 4, 1, U, le32(1), NaN, 0, 0, 100, INT, 0},
    {"real_nan_passes_the_clamp", 4, 1, U, le32(1), NaN, 0, 0, 100, REAL, NaN},
    {"no_compute_method_decodes_to_0", 4, 1, U, le32(1234), 0, 0, 0, 0, REAL, 0.0},
    // 8 bytes: a full 8-byte reversal, bounds compared as reals.
    {"u64_big_endian_01_to_08",
     8,
     0,
     U,
     {1, 2, 3, 4, 5, 6, 7, 8},
     1,
     0,
     0,
     BIG,
     REAL,
     static_cast<double>(0x0102030405060708ULL)},
    {"u64_little_endian_01_to_08",
     8,
     1,
     U,
     {1, 2, 3, 4, 5, 6, 7, 8},
     1,
     0,
     0,
     BIG,
     REAL,
     static_cast<double>(0x0807060504030201ULL)},
    {"u64_raw_300_bounds_0_100_integer", 8, 1, U, le64(300), 1, 0, 0, 100, INT, 100},
    {"u64_raw_300_bounds_0_100_real", 8, 1, U, le64(300), 1, 0, 0, 100, REAL, 100.0},
    {"u64_raw_50_bounds_minus_40_100_gives_50_not_minus_40", 8, 1, U, le64(50), 1, 0, -40, 100, INT,
     50},
    {"u64_raw_0_bounds_minus_40_100_gives_0", 8, 0, U, be64(0), 1, 0, -40, 100, INT, 0},
    {"u64_largest_value_is_unsigned", 8, 1, U, le64(UINT64_MAX), 1, 0, 0, BIG, REAL,
     static_cast<double>(UINT64_MAX)},
};

const std::vector<ValueCase> kTypedCases = {
    // Signed values at -1, the minimum and the maximum of each size, both byte orders.
    {"s8_minus_1", 1, 1, S, {0xFF}, 1, 0, -BIG, BIG, INT, -1},
    {"s8_minimum", 1, 0, S, {0x80}, 1, 0, -BIG, BIG, INT, -128},
    {"s8_maximum", 1, 1, S, {0x7F}, 1, 0, -BIG, BIG, REAL, 127.0},
    {"s16_minus_1_little_endian", 2, 1, S, {0xFF, 0xFF}, 1, 0, -BIG, BIG, INT, -1},
    {"s16_minus_1_big_endian", 2, 0, S, {0xFF, 0xFF}, 1, 0, -BIG, BIG, REAL, -1.0},
    {"s16_minimum_little_endian", 2, 1, S, {0x00, 0x80}, 1, 0, -BIG, BIG, INT, -32768},
    {"s16_minimum_big_endian", 2, 0, S, {0x80, 0x00}, 1, 0, -BIG, BIG, INT, -32768},
    {"s16_maximum_little_endian", 2, 1, S, {0xFF, 0x7F}, 1, 0, -BIG, BIG, INT, 32767},
    {"s16_maximum_big_endian", 2, 0, S, {0x7F, 0xFF}, 1, 0, -BIG, BIG, INT, 32767},
    {"s16_minus_12_degrees_scaled", 2, 0, S, {0xFF, 0xF4}, 0.5, 0, -40, 215, REAL, -6.0},
    {"s32_minus_1_little_endian", 4, 1, S, le32(0xFFFFFFFF), 1, 0, -BIG, BIG, INT, -1},
    {"s32_minus_1_big_endian", 4, 0, S, be32(0xFFFFFFFF), 1, 0, -BIG, BIG, REAL, -1.0},
    {"s32_minimum_little_endian", 4, 1, S, le32(0x80000000), 1, 0, -BIG, BIG, INT, INT32_MIN},
    {"s32_minimum_big_endian", 4, 0, S, be32(0x80000000), 1, 0, -BIG, BIG, REAL, -2147483648.0},
    {"s32_maximum_little_endian", 4, 1, S, le32(0x7FFFFFFF), 1, 0, -BIG, BIG, INT, INT32_MAX},
    {"s32_maximum_big_endian", 4, 0, S, be32(0x7FFFFFFF), 1, 0, -BIG, BIG, INT, INT32_MAX},
    {"s64_minus_1_little_endian", 8, 1, S, le64(UINT64_MAX), 1, 0, -BIG, BIG, INT, -1},
    {"s64_minus_1_big_endian", 8, 0, S, be64(UINT64_MAX), 1, 0, -BIG, BIG, REAL, -1.0},
    {"s64_minimum_little_endian", 8, 1, S, le64(0x8000000000000000ULL), 1, 0, -BIG, BIG, REAL,
     -9223372036854775808.0},
    {"s64_minimum_big_endian_saturates_integer", 8, 0, S, be64(0x8000000000000000ULL), 1, 0, -BIG,
     BIG, INT, INT32_MIN},
    {"s64_maximum_little_endian", 8, 1, S, le64(0x7FFFFFFFFFFFFFFFULL), 1, 0, -BIG, BIG, REAL,
     9223372036854775807.0},
    {"s64_maximum_big_endian_saturates_integer", 8, 0, S, be64(0x7FFFFFFFFFFFFFFFULL), 1, 0, -BIG,
     BIG, INT, INT32_MAX},
    {"s32_clamped_at_minimum_after_offset", 4, 1, S, le32(0xFFFFFF9C), 1, -5, -100, 100, INT, -100},
    // IEEE 754 binary32 and binary64.
    {"f32_1_5_real", 4, 1, F32, le32(std::bit_cast<uint32_t>(1.5f)), 1, 0, -BIG, BIG, REAL, 1.5},
    {"f32_1_5_integer_truncates", 4, 1, F32, le32(std::bit_cast<uint32_t>(1.5f)), 1, 0, -BIG, BIG,
     INT, 1},
    {"f32_minus_0_25_real", 4, 1, F32, le32(std::bit_cast<uint32_t>(-0.25f)), 1, 0, -BIG, BIG, DBL,
     -0.25},
    {"f32_minus_0_25_integer_truncates_to_0", 4, 1, F32, le32(std::bit_cast<uint32_t>(-0.25f)), 1,
     0, -BIG, BIG, INT, 0},
    {"f32_big_endian_1_5", 4, 0, F32, {0x3F, 0xC0, 0x00, 0x00}, 1, 0, -BIG, BIG, REAL, 1.5},
    {"f32_scaled_then_truncated", 4, 1, F32, le32(std::bit_cast<uint32_t>(1.5f)), 10, 0.2, -BIG,
     BIG, INT, 15},
    {"f32_scaled_then_clamped", 4, 0, F32, be32(std::bit_cast<uint32_t>(-0.25f)), 1000, 0, -100,
     100, INT, -100},
    {"f32_nan_passes_the_clamp_into_real", 4, 1, F32,
     le32(std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN())), 1, 0, -10, 10, REAL,
     NaN},
    {"f32_nan_into_integer_gives_0", 4, 1, F32,
     le32(std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN())), 1, 0, -10, 10, INT, 0},
    {"f32_infinity_is_clamped_to_maximum", 4, 1, F32,
     le32(std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity())), 1, 0, -10, 10, REAL,
     10.0},
    {"f64_1_5_real", 8, 1, F64, le64(std::bit_cast<uint64_t>(1.5)), 1, 0, -BIG, BIG, DBL, 1.5},
    {"f64_1_5_integer", 8, 1, F64, le64(std::bit_cast<uint64_t>(1.5)), 1, 0, -BIG, BIG, INT, 1},
    {"f64_minus_0_25_big_endian", 8, 0, F64, be64(std::bit_cast<uint64_t>(-0.25)), 1, 0, -BIG, BIG,
     REAL, -0.25},
    {"f64_scaled_offset_and_truncated", 8, 0, F64, be64(std::bit_cast<uint64_t>(-0.25)), 100, -1,
     -BIG, BIG, INT, -26},
    {"f64_minus_infinity_is_clamped_to_minimum", 8, 1, F64, le64(std::bit_cast<uint64_t>(-Inf)), 1,
     0, -10, 10, INT, -10},
    // A type that does not fit the size, entered by hand past setMeasurementType, reads unsigned.
    {"float32_on_2_bytes_in_the_table_reads_unsigned",
     2,
     1,
     F32,
     {0xFF, 0xFF},
     1,
     0,
     -BIG,
     BIG,
     INT,
     65535},
};

// Each case runs twice: entries found in the maps, and through the decode plan.
class DecodeValue : public MeasurementPathTest,
                    public ::testing::WithParamInterface<std::tuple<ValueCase, bool>> {};

TEST_P(DecodeValue, writes_the_physical_value) {
    const ValueCase& c = std::get<0>(GetParam());
    const bool usePlan = std::get<1>(GetParam());
    ASSERT_EQ(c.valueBytes.size(), static_cast<std::size_t>(c.size));
    Placement p;
    p.name = "value";
    p.size = c.size;
    p.byteOrder = c.byteOrder;
    p.type = c.type;
    p.factor = c.factor;
    p.offset = c.offset;
    p.minimum = c.minimum;
    p.maximum = c.maximum;
    p.kind = c.kind;
    place(p);

    std::vector<uint8_t> frame{0x00, 0x00};
    frame.insert(frame.end(), c.valueBytes.begin(), c.valueBytes.end());
    CapturedDiagnostics out;
    decode(frame, usePlan);

    EXPECT_EQ(out.standardOutput(), "");
    const auto state = variable("value");
    ASSERT_EQ(state.writes, 1u);
    if (c.kind == INT) {
        EXPECT_EQ(state.integerValue, static_cast<int32_t>(c.expected));
    } else if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(state.realValue)) << state.realValue;
    } else {
        EXPECT_EQ(state.realValue, c.expected);
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<ValueCase, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "_plan" : "_maps");
}

INSTANTIATE_TEST_SUITE_P(Unsigned, DecodeValue,
                         ::testing::Combine(::testing::ValuesIn(kUnsignedCases), ::testing::Bool()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(SignedAndFloat, DecodeValue,
                         ::testing::Combine(::testing::ValuesIn(kTypedCases), ::testing::Bool()),
                         caseName);

// Every frame-level case runs with the entries found in the maps and through the decode plan.
class DecodeFrame : public MeasurementPathTest, public ::testing::WithParamInterface<bool> {
protected:
    void decode(const std::vector<uint8_t>& frame) {
        MeasurementPathTest::decode(frame, GetParam());
    }

    // ODT 0 of list 0: entries of 4, 2 and 1 bytes at bytes 2 to 8, entry 0 time-stamped.
    void placeTimestampedOdt() {
        Placement a;
        a.name = "a32";
        a.size = 4;
        a.mode = 0x10;
        place(a);
        Placement b = a;
        b.name = "b16";
        b.entry = 1;
        b.size = 2;
        place(b);
        Placement c = a;
        c.name = "c8";
        c.entry = 2;
        c.size = 1;
        place(c);
    }
};

TEST_P(DecodeFrame, thirteen_byte_frame_carries_a_timestamp_before_the_values) {
    placeTimestampedOdt();
    FirstSampleTime = {1000, 0};
    // PID, DAQ, timestamp 2.5 s, then 11223344, 5566, 77 (little-endian).
    const std::vector<uint8_t> frame{0x00, 0x00, 0x00, 0xF9, 0x02, 0x95, 0x44,
                                     0x33, 0x22, 0x11, 0x66, 0x55, 0x77};
    ASSERT_EQ(frame.size(), 13u);
    decode(frame);

    EXPECT_EQ(TimeValue_nsec, 2500000000u);
    EXPECT_EQ(LastTimeValue_nsec, 2500000000u);
    // The first time-stamped packet is stamped with FirstSampleTime, whatever the counter shows.
    EXPECT_EQ(CorrectedSampleTime.tv_sec, 1000);
    EXPECT_EQ(CorrectedSampleTime.tv_nsec, 0);
    EXPECT_EQ(variable("a32").realValue, 0x11223344);
    EXPECT_EQ(variable("b16").realValue, 0x5566);
    EXPECT_EQ(variable("c8").realValue, 0x77);
    const auto state = variable("c8");
    EXPECT_EQ(state.sampleTime.tv_sec, 1000);
    EXPECT_EQ(state.sampleTime.tv_nsec, 0);
}

TEST_P(DecodeFrame, nine_and_eleven_byte_frames_carry_no_timestamp) {
    placeTimestampedOdt();
    CorrectedSampleTime = {500, 7};
    for (std::size_t length : {9u, 11u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> frame{0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x77};
        frame.resize(length, 0xEE);
        decode(frame);
        EXPECT_EQ(variable("a32").realValue, 0x11223344);
        EXPECT_EQ(variable("b16").realValue, 0x5566);
        EXPECT_EQ(variable("c8").realValue, 0x77);
        // The values carry the sample time of the last time-stamped packet.
        EXPECT_EQ(variable("c8").sampleTime.tv_sec, 500);
        EXPECT_EQ(variable("c8").sampleTime.tv_nsec, 7);
        EXPECT_EQ(LastTimeValue_nsec, 0u);
    }
}

// Slaves that pad every message to a multiple of 4 bytes count the fill in LEN: 1 to 3 bytes
// after the values of a time-stamped or an untime-stamped frame, never read as values.
TEST_P(DecodeFrame, fill_bytes_after_the_values_are_never_read) {
    struct Case {
        const char* name;
        bool timeStamped;
        std::size_t fill;
    };
    const std::vector<Case> cases = {
        {"time_stamped_1_fill_byte", true, 1},     {"time_stamped_2_fill_bytes", true, 2},
        {"time_stamped_3_fill_bytes", true, 3},    {"untime_stamped_1_fill_byte", false, 1},
        {"untime_stamped_2_fill_bytes", false, 2}, {"untime_stamped_3_fill_bytes", false, 3},
    };
    placeTimestampedOdt();
    FirstSampleTime = {1000, 0};
    uint32_t timestamp = 0x01000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const timespec before = CorrectedSampleTime;
        std::vector<uint8_t> frame{0x00, 0x00};
        if (c.timeStamped) {
            timestamp += 1000;
            for (int shift = 0; shift < 32; shift += 8)
                frame.push_back(static_cast<uint8_t>(timestamp >> shift));
        }
        for (uint8_t byte : {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x77}) frame.push_back(byte);
        frame.resize(frame.size() + c.fill, 0xEE);
        decode(frame);
        EXPECT_EQ(variable("a32").realValue, 0x11223344);
        EXPECT_EQ(variable("b16").realValue, 0x5566);
        EXPECT_EQ(variable("c8").realValue, 0x77);
        if (c.timeStamped) {
            EXPECT_EQ(TimeValue_nsec, timestamp);
            EXPECT_EQ(LastTimeValue_nsec, timestamp);
        } else {
            EXPECT_EQ(CorrectedSampleTime.tv_sec, before.tv_sec);
            EXPECT_EQ(CorrectedSampleTime.tv_nsec, before.tv_nsec);
        }
    }
    // Seeded by the first time-stamped frame, then advanced by 1 us twice.
    EXPECT_EQ(CorrectedSampleTime.tv_sec, 1000);
    EXPECT_EQ(CorrectedSampleTime.tv_nsec, 2000);
}

TEST_P(DecodeFrame, other_odts_of_a_timestamped_list_carry_no_timestamp) {
    // Same mode on ODT 1's entry 0, but its packets are not 4 bytes longer than its values.
    Placement p;
    p.name = "other";
    p.odt = 1;
    p.size = 2;
    p.mode = 0x10;
    place(p);
    decode({0x01, 0x00, 0x34, 0x12});
    EXPECT_EQ(variable("other").realValue, 0x1234);
    EXPECT_EQ(LastTimeValue_nsec, 0u);
}

TEST_P(DecodeFrame, failure_messages_are_written_exactly) {
    Placement good;
    good.name = "good";
    good.size = 1;
    place(good);
    Placement odd = good;
    odd.name = "odd";
    odd.entry = 1;
    odd.size = 3;
    place(odd);
    Placement after = good;
    after.name = "after";
    after.entry = 2;
    place(after);

    struct Case {
        std::vector<uint8_t> frame;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x04, 0x01}, "Received Invalid buffer or out of range daqNum = 4\n"},
        {{0x00, 0xFF}, "Received Invalid buffer or out of range daqNum = 255\n"},
        {{0x05, 0x00, 0x01},
         "buffer.size = 3 Unable daqNum= 0 OdtEntryIndex= 5 to find entry in using odt 5 -1\n"},
        {{0x07, 0x02, 0x01, 0x02, 0x03},
         "buffer.size = 5 Unable daqNum= 2 OdtEntryIndex= 7 to find entry in using odt 7 -1\n"},
        // The entry of size 3 is reported and skipped; the walk goes on to the next entry.
        {{0x00, 0x00, 0x09, 0xA, 0xB, 0xC, 0x42}, " Invalid odt entry size 3\n"},
    };
    const std::size_t tablesBefore = tableSize();
    for (const Case& c : cases) {
        CapturedDiagnostics out;
        decode(c.frame);
        EXPECT_EQ(out.standardOutput(), c.output);
    }
    EXPECT_EQ(tableSize(), tablesBefore);  // look-ups never add to the tables
    EXPECT_EQ(variable("good").writes, 1u);
    EXPECT_EQ(variable("odd").writes, 0u);
    EXPECT_EQ(variable("after").writes, 1u);
    EXPECT_EQ(variable("after").realValue, 0x42);
}

TEST_P(DecodeFrame, truncated_frames_decode_only_the_entries_that_fit) {
    placeTimestampedOdt();
    struct Case {
        std::vector<uint8_t> frame;
        uint64_t writesA, writesB, writesC;
    };
    const std::vector<Case> cases = {
        {{}, 0, 0, 0},
        {{0x00}, 0, 0, 0},
        {{0x00, 0x00}, 0, 0, 0},                    // entry 0 does not fit: dropped
        {{0x00, 0x00, 1, 2, 3}, 0, 0, 0},           // one byte short of entry 0
        {{0x00, 0x00, 1, 2, 3, 4}, 1, 0, 0},        // entry 0 only
        {{0x00, 0x00, 1, 2, 3, 4, 5}, 1, 0, 0},     // entry 1 cut
        {{0x00, 0x00, 1, 2, 3, 4, 5, 6}, 1, 1, 0},  // entry 2 missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.size());
        const uint64_t a = variable("a32").writes, b = variable("b16").writes,
                       cc = variable("c8").writes;
        CapturedDiagnostics out;
        decode(c.frame);
        EXPECT_EQ(out.standardOutput(), "");
        EXPECT_EQ(variable("a32").writes - a, c.writesA);
        EXPECT_EQ(variable("b16").writes - b, c.writesB);
        EXPECT_EQ(variable("c8").writes - cc, c.writesC);
    }
    EXPECT_EQ(LastTimeValue_nsec, 0u);
}

TEST_P(DecodeFrame, entry_without_variable_is_skipped_and_the_walk_goes_on) {
    Placement unbound;
    unbound.name = "unbound";
    unbound.size = 2;
    unbound.kind = 0;
    place(unbound);
    Placement bound = unbound;
    bound.name = "bound";
    bound.entry = 1;
    bound.kind = TVX_KIND_INTEGER;
    place(bound);
    CapturedDiagnostics out;
    decode({0x00, 0x00, 0x01, 0x00, 0x02, 0x00});
    EXPECT_EQ(out.standardOutput(), "");
    EXPECT_EQ(tovrix_standin::total_writes(), 1u);
    EXPECT_EQ(variable("bound").integerValue, 2);
}

// Entries placed out of frame order: the walk ends at entry 1, which lies past the frame's end,
// although entry 2 behind it would fit; a frame that holds them all decodes all three.
TEST_P(DecodeFrame, walk_ends_at_the_first_entry_past_the_end_even_when_later_ones_fit) {
    Placement first;
    first.name = "first";
    first.size = 1;
    odt_table_entry& e0 = place(first);
    Placement far = first;
    far.name = "far";
    far.entry = 1;
    far.size = 2;
    odt_table_entry& e1 = place(far);
    e1.startByte = 6;
    e1.endByte = 7;
    Placement near = first;
    near.name = "near";
    near.entry = 2;
    odt_table_entry& e2 = place(near);
    e2.startByte = 3;
    e2.endByte = 3;
    ASSERT_EQ(e0.startByte, 2);
    appData.daqList[0].odtInfo[0].entryCount = 3;
    // The ODT's last entry (near) ends at byte 3: 4 bytes and no timestamp, or 5 to 7 of fill.
    decode({0x00, 0x00, 0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(variable("first").realValue, 0x11);
    EXPECT_EQ(variable("far").writes, 0u);
    EXPECT_EQ(variable("near").writes, 0u);
    decode({0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    EXPECT_EQ(variable("far").realValue, 0x6655);
    EXPECT_EQ(variable("near").realValue, 0x22);
}

TEST_P(DecodeFrame, missing_entry_in_the_middle_ends_the_frame) {
    Placement p;
    p.name = "e0";
    p.size = 1;
    place(p);
    Placement last = p;
    last.name = "e2";
    last.entry = 2;
    odt_table_entry& e2 = place(last);  // entry 1 never registered: start byte 0
    appData.daqList[0].odtInfo[0].entryCount = 3;
    e2.startByte = 4;
    e2.endByte = 4;
    CapturedDiagnostics out;
    decode({0x00, 0x00, 0x05, 0x06, 0x07});
    EXPECT_EQ(out.standardOutput(), "");
    EXPECT_EQ(variable("e0").writes, 1u);
    EXPECT_EQ(variable("e2").writes, 0u);
}

TEST_P(DecodeFrame, missing_entry_0_drops_the_frame) {
    Placement p;
    p.name = "only1";
    p.entry = 1;
    p.size = 1;
    odt_table_entry& e = place(p);
    e.startByte = 2;
    e.endByte = 2;
    appData.daqList[0].odtInfo[0].entryCount = 2;
    CapturedDiagnostics out;
    decode({0x00, 0x00, 0x05, 0x06});
    EXPECT_EQ(out.standardOutput(), "");
    EXPECT_EQ(tovrix_standin::total_writes(), 0u);
}

TEST_P(DecodeFrame, hand_filled_entry_reaching_outside_the_frame_is_not_read) {
    // endByte and size disagree, or the start lies before the frame: nothing may be read.
    Placement p;
    p.name = "bad";
    p.size = 8;
    odt_table_entry& e = place(p);
    e.endByte = 3;  // claims 2 bytes, reads 8
    CapturedDiagnostics out;
    decode({0x00, 0x00, 1, 2});
    e.startByte = -5;
    e.endByte = 2;
    decode({0x00, 0x00, 1, 2});
    // Time-stamped by the length test, with the timestamp placed before the frame's start.
    e.size = 1;
    e.mode = 0x10;
    e.startByte = -2;
    e.endByte = -2;
    decode({0x00, 0x00, 1});
    EXPECT_EQ(out.standardOutput(), "");
    EXPECT_EQ(LastTimeValue_nsec, 0u);
    EXPECT_EQ(tovrix_standin::total_writes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(MapsAndPlan, DecodeFrame, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "plan" : "maps"; });

using DecodePlan = MeasurementPathTest;

TEST_F(DecodePlan, is_published_while_processing_is_enabled_and_reused_while_tables_stay) {
    Placement p;
    p.name = "x";
    place(p);
    EXPECT_EQ(measlink_internal::activeDecodePlan.load(), nullptr);
    measlink::enableDAQProcessing();
    const auto* first = measlink_internal::activeDecodePlan.load();
    ASSERT_NE(first, nullptr);
    measlink::disableDAQProcessing();
    EXPECT_EQ(measlink_internal::activeDecodePlan.load(), nullptr);
    measlink::enableDAQProcessing();
    EXPECT_EQ(measlink_internal::activeDecodePlan.load(), first);
    measlink::disableDAQProcessing();
    Placement q = p;
    q.name = "y";
    q.odt = 3;
    place(q);
    measlink::enableDAQProcessing();
    EXPECT_NE(measlink_internal::activeDecodePlan.load(), first);
    measlink::disableDAQProcessing();
}

TEST_F(DecodePlan, entries_added_behind_the_plan_are_decoded_from_the_maps) {
    Placement p;
    p.name = "early";
    place(p);
    measlink::enableDAQProcessing();
    Placement late = p;
    late.name = "late";
    late.odt = 1;
    late.size = 2;
    place(late);
    measlink::processFrame({0x01, 0x00, 0x34, 0x12}, &FirstSampleTime);
    EXPECT_EQ(variable("late").realValue, 0x1234);
    measlink::processFrame({0x00, 0x00, 1, 0, 0, 0}, &FirstSampleTime);
    EXPECT_EQ(variable("early").realValue, 1);
    measlink::disableDAQProcessing();
}

// Every combination of size, byte order and type gets a raw form, except the sizes the decoder
// refuses (the value cases above decode each form).
TEST(RawForm, every_decodable_combination_has_a_reading) {
    for (int size : {1, 2, 3, 4, 5, 8, 0, -1}) {
        for (int byteOrder : {0, 1, 2}) {
            for (int type = 0; type < 5; ++type) {
                const uint8_t form = measlink_internal::rawFormOf(
                    size, byteOrder, static_cast<measurementDataType>(type));
                const bool decodable = size == 1 || size == 2 || size == 4 || size == 8;
                EXPECT_EQ(form != measlink_internal::RAW_FORM_INVALID, decodable)
                    << size << " " << byteOrder << " " << type;
            }
        }
    }
}

TEST(SwapBytes, reverses_all_bytes_of_2_4_and_8_byte_values_when_byte_order_is_0) {
    struct Case {
        int size, byteOrder;
        std::vector<uint8_t> before, after;
        bool swapped;
    };
    const std::vector<Case> cases = {
        {1, 0, {0x12}, {0x12}, false},
        {2, 0, {0x12, 0x34}, {0x34, 0x12}, true},
        {2, 1, {0x12, 0x34}, {0x12, 0x34}, false},
        {4, 0, {1, 2, 3, 4}, {4, 3, 2, 1}, true},
        {4, 7, {1, 2, 3, 4}, {1, 2, 3, 4}, false},
        {8, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, true},
        {8, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, false},
        {3, 0, {1, 2, 3}, {1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> value = c.before;
        EXPECT_EQ(swap_bytes_endiness(c.size, c.byteOrder, value.data()), c.swapped) << c.size;
        EXPECT_EQ(value, c.after) << c.size;
    }
    uint64_t word = 0;
    const uint8_t packet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(&word, packet, 8);
    ASSERT_TRUE(swap_bytes_endiness(8, 0, &word));
    EXPECT_EQ(word, 0x0102030405060708ULL);  // on this little-endian host
    EXPECT_FALSE(swap_bytes_endiness(4, 0, nullptr));
}

TEST(CheckBounds, tests_maximum_first_and_lets_nan_through) {
    EXPECT_EQ(check_bounds(5, 10, 0), 5);
    EXPECT_EQ(check_bounds(11, 10, 0), 10);
    EXPECT_EQ(check_bounds(-1, 10, 0), 0);
    EXPECT_EQ(check_bounds(10, 10, 0), 10);
    EXPECT_TRUE(std::isnan(check_bounds(NaN, 10, 0)));
    // minimum above maximum: above maximum gives maximum, all else minimum.
    EXPECT_EQ(check_bounds(20, 10, 15), 10);
    EXPECT_EQ(check_bounds(12, 10, 15), 10);
    EXPECT_EQ(check_bounds(5, 10, 15), 15);
}

}  // namespace
