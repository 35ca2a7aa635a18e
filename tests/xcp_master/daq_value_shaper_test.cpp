// Bit masks and half-precision values put into the decoder's reach: the masked values, the
// widened floats and the bytes of the shaped messages, worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xcp_master/a2l_reader.h"
#include "xcp_master/daq_intake.h"
#include "xcp_master/daq_value_shaper.h"
#include "xcp_master/measurement_plan.h"

namespace {

using namespace xcptask;
using Bytes = std::vector<uint8_t>;

TEST(BitMask, keeps_the_masked_bits_shifted_down_to_bit_0) {
    struct Case {
        uint64_t raw;
        uint64_t mask;
        uint64_t value;
    };
    const Case cases[] = {
        {0xABCD, 0x0F00, 0xB},
        {0xABCD, 0xFFFF, 0xABCD},
        {0x80, 0x80, 1},
        {0x7F, 0x80, 0},
        {0xF0, 0x18, 2},  // bits 4 and 3 of 1111 0000: 10
        {0xFF, 0, 0},
        {0x1234567890ABCDEFu, 0xFF00000000000000u, 0x12},
        {0xFFFFFFFFFFFFFFFFu, 0x8000000000000000u, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applyBitMask(c.raw, c.mask), c.value) << std::hex << c.raw << " " << c.mask;
    }
}

TEST(HalfPrecision, every_kind_of_value_widens_exactly) {
    struct Case {
        uint16_t half;
        double value;
    };
    const Case cases[] = {
        {0x0000, 0.0},
        {0x3C00, 1.0},
        {0xC000, -2.0},
        {0x3800, 0.5},
        {0x3555, 1365.0 / 4096.0},                // exponent 13, fraction 0x155
        {0x7BFF, 65504.0},                        // the largest finite
        {0x0400, std::ldexp(1.0, -14)},           // the smallest normal
        {0x03FF, 1023.0 * std::ldexp(1.0, -24)},  // the largest subnormal
        {0x0001, std::ldexp(1.0, -24)},           // the smallest subnormal
        {0x8001, -std::ldexp(1.0, -24)},
        {0x7C00, HUGE_VAL},
        {0xFC00, -HUGE_VAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<double>(halfToFloat(c.half)), c.value) << std::hex << c.half;
    }
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
    EXPECT_TRUE(std::isnan(halfToFloat(0xFC01)));
}

const char* const kShaperA2l = R"(/begin PROJECT p "" /begin MODULE m ""
  /begin MEASUREMENT u8 "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT
  /begin MEASUREMENT status "" UWORD NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x20 BIT_MASK 0x0F00
  /end MEASUREMENT
  /begin MEASUREMENT flag "" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x20 BIT_MASK 0x8000
    BYTE_ORDER MSB_FIRST /end MEASUREMENT
  /begin MEASUREMENT half "" FLOAT16_IEEE NO_COMPU_METHOD 0 0 -9 9 ECU_ADDRESS 0x30
  /end MEASUREMENT
  /begin MEASUREMENT halfBE "" FLOAT16_IEEE NO_COMPU_METHOD 0 0 -9 9 ECU_ADDRESS 0x32
    BYTE_ORDER MSB_FIRST /end MEASUREMENT
  /begin MEASUREMENT mid "" ULONG NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x40 BIT_MASK 0x00FF0000
  /end MEASUREMENT
  /begin MEASUREMENT tail "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x50 /end MEASUREMENT
/end MODULE /end PROJECT)";

class ValueShaping : public ::testing::Test {
protected:
    void SetUp() override {
        const A2lFile a2l = readA2lText(kShaperA2l, "shaper.a2l");
        plan = planMeasurement(
            {{0, "shaped", "DAQ", "0", {"u8", "status", "flag", "half", "halfBE", "mid", "tail"}},
             {1, "plain", "DAQ", "0", {"u8"}}},
            a2l);
        // Duplicate u8 in list 1 is left out; list 1 keeps nothing.
        PackingLimits limits;
        limits.maxDto = 15;  // ODT 0: 9 bytes of values (u8 to halfBE); ODT 1: mid and tail
        layOutOdts(plan, limits);
    }

    static Bytes message(uint16_t ctr, const Bytes& packet) {
        Bytes m = {static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8),
                   static_cast<uint8_t>(ctr), static_cast<uint8_t>(ctr >> 8)};
        m.insert(m.end(), packet.begin(), packet.end());
        return m;
    }
    static Bytes join(const std::vector<Bytes>& parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    MeasurementPlan plan;
};

TEST_F(ValueShaping, masks_widens_and_moves_the_entries_after_a_half) {
    ASSERT_EQ(plan.lists.size(), 1u);
    ASSERT_EQ(plan.lists[0].odts.size(), 2u);
    DaqValueShaper shaper(plan);
    ASSERT_TRUE(shaper.needed());
    const Bytes in = join({
        // ODT 0 with its timestamp: u8, status (CD AB), flag (80 01), 1.0, -2.0 most significant
        // byte first.
        message(7, {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x7F, 0xCD, 0xAB, 0x80, 0x01, 0x00, 0x3C,
                    0xC0, 0x00}),
        // ODT 1: mid 0x12345678, tail, three fill bytes.
        message(8, {0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x55, 0x00, 0x00, 0x00}),
        // A response, untouched.
        message(9, {0xFF, 0x00}),
        // ODT 1 cut within mid: only its header stays.
        message(10, {0x01, 0x00, 0x78, 0x56}),
    });
    const Bytes expected = join({
        message(7, {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x7F, 0x0B, 0x00, 0x00, 0x01, 0x00, 0x00,
                    0x80, 0x3F, 0xC0, 0x00, 0x00, 0x00}),
        message(8, {0x01, 0x00, 0x34, 0x00, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00}),
        message(9, {0xFF, 0x00}),
        message(10, {0x01, 0x00}),
    });
    const std::span<const uint8_t> out = shaper.shape(in);
    EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
}

TEST_F(ValueShaping, odt_0_without_a_timestamp_and_the_rest_of_a_stopped_walk) {
    DaqValueShaper shaper(plan);
    const Bytes in = join({
        message(1, {0x00, 0x00, 0x01, 0x00, 0x0F, 0xFF, 0xFF, 0x00, 0x3C, 0x3C, 0x00}),
        Bytes{0x05, 0x00},  // a cut header: passed on for the intake to stop at
    });
    const Bytes expected = join({
        message(1, {0x00, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x3F, 0x80,
                    0x00, 0x00}),
        Bytes{0x05, 0x00},
    });
    const std::span<const uint8_t> out = shaper.shape(in);
    EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
}

std::vector<Bytes> pushedShaped;
void pushShaped(const uint8_t* datagram, uint64_t length) {
    pushedShaped.emplace_back(datagram, datagram + length);
}

TEST_F(ValueShaping, the_intake_hands_the_library_the_shaped_datagram_and_counts_the_received) {
    DaqValueShaper shaper(plan);
    DaqIntake intake(&pushShaped);
    intake.setShaper(&shaper);
    pushedShaped.clear();
    const Bytes in = message(3, {0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x55});
    intake.handle(in.data(), in.size());
    ASSERT_EQ(pushedShaped.size(), 1u);
    EXPECT_EQ(pushedShaped[0], message(3, {0x01, 0x00, 0x34, 0x00, 0x00, 0x00, 0x55}));
    EXPECT_EQ(intake.daqMessages(), 1u);
    EXPECT_EQ(intake.sequence().observed(), 1u);
}

TEST(ValueShaper, a_plan_without_masks_or_halves_needs_none) {
    const A2lFile a2l = readA2lText(kShaperA2l, "shaper.a2l");
    MeasurementPlan plan = planMeasurement({{0, "plain", "DAQ", "0", {"u8", "tail"}}}, a2l);
    PackingLimits limits;
    limits.maxDto = 64;
    layOutOdts(plan, limits);
    EXPECT_FALSE(DaqValueShaper(plan).needed());
}

}  // namespace
