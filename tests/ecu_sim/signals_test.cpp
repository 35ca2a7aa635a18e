// The signals' values at given ECU times, their bytes in both byte orders, and the memory image
// that holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>

#include "tools/ecu_sim/memory_image.h"
#include "tools/ecu_sim/signals.h"

namespace ecusim {
namespace {

constexpr uint64_t ONE_MS = 1'000'000;

struct ValueCase {
    std::string name;
    uint64_t t;
    double expected;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name << " at " << c.t; }

class SignalValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SignalValue, is_the_formula_at_t) {
    const auto value = physicalValue(GetParam().name, GetParam().t);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, SignalValue,
    ::testing::Values(
        // Step signals round to the nearest step: 1.4999 ms is 1, 1.5 ms is 2.
        ValueCase{"counter_u8", 1'499'999, 1}, ValueCase{"counter_u8", 1'500'000, 2},
        ValueCase{"counter_u8", 256 * ONE_MS, 0}, ValueCase{"counter_u8", 300 * ONE_MS - 1, 44},
        ValueCase{"counter_u16", 65'536 * ONE_MS + 7 * ONE_MS, 7},
        ValueCase{"counter_u32", 4'294'967'296'000ULL + 2'499, 2},
        ValueCase{"counter_u64", 0xFEDCBA9876543210ULL, 18364758544493064720.0},
        ValueCase{"ramp", 0, 0}, ValueCase{"ramp", 999'949'999, 9999},
        ValueCase{"ramp", 999'950'000, 0}, ValueCase{"ramp", 1'000'000'000 + 250 * ONE_MS, 2500},
        ValueCase{"temperature", 0, -40}, ValueCase{"temperature", 1650 * ONE_MS, 125},
        ValueCase{"temperature", 1660 * ONE_MS, 124}, ValueCase{"temperature", 3290 * ONE_MS, -39},
        ValueCase{"temperature", 3300 * ONE_MS, -40}, ValueCase{"temperature", 400 * ONE_MS, 0},
        ValueCase{"pressure", 0, -50}, ValueCase{"pressure", 9'999 * ONE_MS, 0.1 * 9999 - 50},
        ValueCase{"pressure", 10'000 * ONE_MS, -50},
        ValueCase{"pressure", 1'234 * ONE_MS, 0.1 * 1234 - 50},
        ValueCase{"sine_f32", 250 * ONE_MS, 100}, ValueCase{"sine_f32", 1'000'000'000, 0},
        ValueCase{"sine_f64", 500 * ONE_MS, 250}, ValueCase{"sine_f64", 1'500'000'000, -250}),
    [](const auto& info) { return info.param.name + "_at_" + std::to_string(info.param.t); });

TEST(SignalValue, sines_follow_their_formula_between_the_peaks) {
    for (uint64_t t : std::vector<uint64_t>{1, 123'456'789, 4'294'967'296, 987'654'321'012}) {
        const double phase1 = static_cast<double>(t % 1'000'000'000) / 1e9;
        const double phase2 = static_cast<double>(t % 2'000'000'000) / 2e9;
        EXPECT_EQ(sineF32(t), static_cast<float>(100.0 * std::sin(2 * std::numbers::pi * phase1)));
        EXPECT_EQ(sineF64(t), 250.0 * std::sin(2 * std::numbers::pi * phase2));
    }
}

TEST(SignalValue, unknown_name_has_no_value) { EXPECT_FALSE(physicalValue("rpm", 0).has_value()); }

TEST(SignalTable, signals_do_not_overlap_and_fit_the_signal_region) {
    for (const SignalInfo& a : signalTable()) {
        const size_t size = a2lTypeSize(a.type);
        EXPECT_LE(a.address + size, SIGNAL_BASE_ADDRESS + SIGNAL_REGION_SIZE) << a.name;
        EXPECT_EQ(a.address % size, 0u) << a.name << " is not naturally aligned";
        for (const SignalInfo& b : signalTable()) {
            if (&a == &b) continue;
            EXPECT_TRUE(a.address + size <= b.address ||
                        b.address + a2lTypeSize(b.type) <= a.address)
                << a.name << " overlaps " << b.name;
        }
    }
}

struct EncodingCase {
    std::string name;
    ByteOrder order;
    std::vector<uint8_t> expected;
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name << (c.order == ByteOrder::Intel ? " intel" : " motorola");
}

class SignalBytes : public ::testing::TestWithParam<EncodingCase> {};

// t = 0x0102030405060708 ns: counter_u64 is that number, counter_u16 is
// steps(t, 1 ms) mod 2^16 = 72623859790 mod 65536 = 0x284E.
TEST_P(SignalBytes, are_in_the_ecu_byte_order) {
    constexpr uint64_t t = 0x0102030405060708ULL;
    const SignalInfo* signal = findSignal(GetParam().name);
    ASSERT_NE(signal, nullptr);
    std::vector<uint8_t> bytes(a2lTypeSize(signal->type));
    encodeSignal(*signal, t, GetParam().order, bytes.data());
    EXPECT_EQ(bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Encoding, SignalBytes,
    ::testing::Values(EncodingCase{"counter_u64", ByteOrder::Intel, {8, 7, 6, 5, 4, 3, 2, 1}},
                      EncodingCase{"counter_u64", ByteOrder::Motorola, {1, 2, 3, 4, 5, 6, 7, 8}},
                      EncodingCase{"counter_u16", ByteOrder::Intel, {0x4E, 0x28}},
                      EncodingCase{"counter_u16", ByteOrder::Motorola, {0x28, 0x4E}}),
    [](const auto& info) {
        return info.param.name + (info.param.order == ByteOrder::Intel ? "_intel" : "_motorola");
    });

TEST(SignalBytes, negative_temperature_is_twos_complement) {
    std::vector<uint8_t> bytes(2);
    encodeSignal(*findSignal("temperature"), 0, ByteOrder::Motorola, bytes.data());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0xD8}));  // -40
}

TEST(SignalBytes, floats_are_their_ieee_bits) {
    constexpr uint64_t t = 123'456'789;
    std::vector<uint8_t> bytes(4);
    encodeSignal(*findSignal("sine_f32"), t, ByteOrder::Intel, bytes.data());
    const uint32_t bits = std::bit_cast<uint32_t>(sineF32(t));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{
                         static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                         static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)}));
}

TEST(MemoryImage, holds_each_signal_at_its_address_for_the_last_refresh) {
    MemoryImage memory(ByteOrder::Motorola);
    constexpr uint64_t t = 7'777'777'777;
    memory.refreshSignals(t);
    for (const SignalInfo& signal : signalTable()) {
        const size_t size = a2lTypeSize(signal.type);
        std::vector<uint8_t> expected(size);
        encodeSignal(signal, t, ByteOrder::Motorola, expected.data());
        const uint8_t* bytes = memory.bytes(0, signal.address, size);
        ASSERT_NE(bytes, nullptr) << signal.name;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), expected) << signal.name;
    }
}

// A DAQ sample refreshes only the signals its list reads; a full refresh at the same time (a
// memory read) must still bring every other signal up to that time.
TEST(MemoryImage, a_partial_refresh_is_completed_by_a_full_one_at_the_same_time) {
    MemoryImage memory(ByteOrder::Intel);
    const SignalInfo& u32 = *findSignal("counter_u32");
    const SignalInfo& sine = *findSignal("sine_f64");
    const uint32_t mask = signalsOverlapping(0, u32.address + 1, 2);
    ASSERT_EQ(mask, uint32_t{1} << static_cast<size_t>(&u32 - signalTable().data()));
    EXPECT_EQ(signalsOverlapping(1, u32.address, 4), 0u);
    constexpr uint64_t t = 1'234'567'891;
    memory.refreshSignals(t, mask);
    std::vector<uint8_t> expected(8);
    encodeSignal(u32, t, ByteOrder::Intel, expected.data());
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.begin() + 4, memory.bytes(0, u32.address, 4)));
    const uint8_t* sineBytes = memory.bytes(0, sine.address, 8);
    EXPECT_TRUE(std::all_of(sineBytes, sineBytes + 8, [](uint8_t b) { return b == 0; }))
        << "the sine, not read by the list, is not computed";
    memory.refreshSignals(t);
    encodeSignal(sine, t, ByteOrder::Intel, expected.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.bytes(0, sine.address, 8)));
}

TEST(MemoryImage, texts_follow_each_other_in_the_text_region) {
    MemoryImage memory(ByteOrder::Intel);
    EXPECT_EQ(memory.addText("abc"), TEXT_BASE_ADDRESS);
    EXPECT_EQ(memory.addText("de"), TEXT_BASE_ADDRESS + 3);
    const uint8_t* bytes = memory.bytes(0, TEXT_BASE_ADDRESS + 2, 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, bytes + 3), "cde");
    EXPECT_EQ(memory.bytes(0, TEXT_BASE_ADDRESS + 2, 4), nullptr);
    EXPECT_EQ(memory.bytes(1, TEXT_BASE_ADDRESS, 1), nullptr);
}

}  // namespace
}  // namespace ecusim
