// The habits of other slaves that the simulator can take on: the DAQ packets' identification
// field, timestamp and fill, what GET_DAQ_PROCESSOR_INFO and GET_DAQ_RESOLUTION_INFO report,
// predefined lists, and the commands such slaves refuse.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/ecu_sim/slave_fixture.h"
#include "tools/ecu_sim/a2l_writer.h"
#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/signals.h"

namespace ecusim::testing {
namespace {

using namespace xcp;
namespace cmd = commands;

SlaveConfig withHabits(const SlaveHabits& habits) {
    SlaveConfig config;
    config.habits = habits;
    return config;
}

// Dynamic lists `first` and `first + 1`, time-stamped, on event_1ms: the first with ODT 0 =
// counter_u8 and ODT 1 = counter_u16, the second with ODT 0 = counter_u8. Returns the FIRST_PIDs.
std::array<uint8_t, 2> configure(SlaveHarness& harness, uint16_t first) {
    const ByteOrder o = harness.order();
    harness.expectPositive(cmd::connect());
    harness.expectPositive(cmd::plain(CC_FREE_DAQ));
    harness.expectPositive(cmd::allocDaq(2, o));
    harness.expectPositive(cmd::allocOdt(first, 2, o));
    harness.expectPositive(cmd::allocOdt(static_cast<uint16_t>(first + 1), 1, o));
    harness.expectPositive(cmd::allocOdtEntry(first, 0, 1, o));
    harness.expectPositive(cmd::allocOdtEntry(first, 1, 1, o));
    harness.expectPositive(cmd::allocOdtEntry(static_cast<uint16_t>(first + 1), 0, 1, o));
    harness.expectPositive(cmd::setDaqPtr(first, 0, 0, o));
    addEntry(harness, "counter_u8");
    harness.expectPositive(cmd::setDaqPtr(first, 1, 0, o));
    addEntry(harness, "counter_u16");
    harness.expectPositive(cmd::setDaqPtr(static_cast<uint16_t>(first + 1), 0, 0, o));
    addEntry(harness, "counter_u8");
    std::array<uint8_t, 2> firstPids{};
    for (uint16_t i = 0; i < 2; ++i) {
        const auto list = static_cast<uint16_t>(first + i);
        harness.expectPositive(cmd::setDaqListMode(DAQ_MODE_TIMESTAMP, list, 0, 1, 0, o));
        const Bytes response = harness.answer(cmd::startStopDaqList(START_STOP_SELECT, list, o));
        EXPECT_EQ(response.size(), 2u);
        firstPids[i] = response.at(1);
    }
    harness.expectPositive(cmd::startStopSynch(SYNCH_START_SELECTED));
    return firstPids;
}

struct LayoutCase {
    const char* name;
    SlaveHabits habits;
    ByteOrder order;
    std::array<uint8_t, 2> firstPids;
    std::vector<Bytes> packets;  // at ECU time 1'000'000'000 (counter_u8 = 232, u16 = 1000)
};

class HabitPacketLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(HabitPacketLayout, identification_field_timestamp_and_fill) {
    const LayoutCase& c = GetParam();
    SlaveHarness harness(c.order, withHabits(c.habits));
    EXPECT_EQ(configure(harness, c.habits.minDaq), c.firstPids);
    std::array<ListCounters, 16> counters{};
    CapturingSink sink;
    sampleEventCycle(0, 1'000'000'000, harness.slave->daq(), harness.memory, sink, counters);
    EXPECT_EQ(sink.packets, c.packets);
}

SlaveHabits habits(IdField field, uint8_t minDaq = 0, bool pad = false, uint8_t stampBytes = 4,
                   uint8_t unit = 0, uint16_t ticks = 1) {
    SlaveHabits h;
    h.idField = field;
    h.minDaq = minDaq;
    h.padToFour = pad;
    h.timestampBytes = stampBytes;
    h.timestampUnit = unit;
    h.timestampTicks = ticks;
    return h;
}

// 1e9 ns = 0x3B9ACA00; in 2 ticks of 10 us: 50000 = 0xC350; in 1 ms: 1000 = 0x3E8, 1 byte 0xE8.
INSTANTIATE_TEST_SUITE_P(
    Habits, HabitPacketLayout,
    ::testing::Values(
        LayoutCase{"default",
                   {},
                   ByteOrder::Intel,
                   {0, 0},
                   {{0x00, 0x00, 0x00, 0xCA, 0x9A, 0x3B, 232},
                    {0x01, 0x00, 0xE8, 0x03},
                    {0x00, 0x01, 0x00, 0xCA, 0x9A, 0x3B, 232}}},
        LayoutCase{"absolute_odt",
                   habits(IdField::AbsoluteOdt),
                   ByteOrder::Intel,
                   {0, 2},
                   {{0x00, 0x00, 0xCA, 0x9A, 0x3B, 232},
                    {0x01, 0xE8, 0x03},
                    {0x02, 0x00, 0xCA, 0x9A, 0x3B, 232}}},
        LayoutCase{"word_motorola_after_two_predefined_lists",
                   habits(IdField::RelativeOdtWord, 2),
                   ByteOrder::Motorola,
                   {0, 0},
                   {{0x00, 0x00, 0x02, 0x3B, 0x9A, 0xCA, 0x00, 232},
                    {0x01, 0x00, 0x02, 0x03, 0xE8},
                    {0x00, 0x00, 0x03, 0x3B, 0x9A, 0xCA, 0x00, 232}}},
        LayoutCase{"aligned_word_padded_with_2_byte_timestamps_of_2_ticks_of_10_us",
                   habits(IdField::RelativeOdtWordAligned, 0, true, 2, 4, 2),
                   ByteOrder::Intel,
                   {0, 0},
                   {{0x00, 0x00, 0x00, 0x00, 0x50, 0xC3, 232, 0xA5},
                    {0x01, 0x00, 0x00, 0x00, 0xE8, 0x03, 0xA5, 0xA5},
                    {0x00, 0x00, 0x01, 0x00, 0x50, 0xC3, 232, 0xA5}}},
        LayoutCase{"motorola_aligned_word_padded_with_2_byte_timestamps_of_2_ticks_of_10_us",
                   habits(IdField::RelativeOdtWordAligned, 0, true, 2, 4, 2),
                   ByteOrder::Motorola,
                   {0, 0},
                   {{0x00, 0x00, 0x00, 0x00, 0xC3, 0x50, 232, 0xA5},
                    {0x01, 0x00, 0x00, 0x00, 0x03, 0xE8, 0xA5, 0xA5},
                    {0x00, 0x00, 0x00, 0x01, 0xC3, 0x50, 232, 0xA5}}},
        LayoutCase{"motorola_one_byte_timestamps_of_1_ms",
                   habits(IdField::RelativeOdtByte, 0, false, 1, 6),
                   ByteOrder::Motorola,
                   {0, 0},
                   {{0x00, 0x00, 0xE8, 232}, {0x01, 0x00, 0x03, 0xE8}, {0x00, 0x01, 0xE8, 232}}},
        LayoutCase{"one_byte_timestamps_of_1_ms",
                   habits(IdField::RelativeOdtByte, 0, false, 1, 6),
                   ByteOrder::Intel,
                   {0, 0},
                   {{0x00, 0x00, 0xE8, 232}, {0x01, 0x00, 0xE8, 0x03}, {0x00, 0x01, 0xE8, 232}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlaveHabits, processor_and_resolution_info_report_the_habits) {
    SlaveHabits h = habits(IdField::RelativeOdtWordAligned, 3, false, 2, 4, 2);
    h.maxDaqAllocated = true;
    SlaveHarness harness(ByteOrder::Intel, withHabits(h));
    harness.expectPositive(cmd::connect());
    // MAX_DAQ: the predefined lists only, until ALLOC_DAQ.
    EXPECT_EQ(harness.answer(cmd::plain(CC_GET_DAQ_PROCESSOR_INFO)),
              (Bytes{0xFF, 0x13, 3, 0, 4, 0, 3, 0xC0}));
    harness.expectPositive(cmd::allocDaq(2, ByteOrder::Intel));
    EXPECT_EQ(harness.answer(cmd::plain(CC_GET_DAQ_PROCESSOR_INFO)),
              (Bytes{0xFF, 0x13, 5, 0, 4, 0, 3, 0xC0}));
    EXPECT_EQ(harness.answer(cmd::plain(CC_GET_DAQ_RESOLUTION_INFO)),
              (Bytes{0xFF, 1, 0xFF, 1, 0, 0x42, 2, 0}));
}

TEST(SlaveHabits, refusals_of_stricter_slaves) {
    const ByteOrder o = ByteOrder::Intel;
    SlaveHabits h = habits(IdField::RelativeOdtByte, 1);
    h.refuseStartMode = true;
    h.strictListMode = true;
    h.fixedEventList = true;
    SlaveHarness harness(o, withHabits(h));
    harness.expectPositive(cmd::connect());
    harness.expectPositive(cmd::allocDaq(1, o));
    // List 0 is predefined: it takes no ODTs.
    EXPECT_EQ(harness.answer(cmd::allocOdt(0, 1, o)), error(ERR_OUT_OF_RANGE));
    harness.expectPositive(cmd::allocOdt(1, 1, o));
    harness.expectPositive(cmd::allocOdtEntry(1, 0, 1, o));
    harness.expectPositive(cmd::setDaqPtr(1, 0, 0, o));
    addEntry(harness, "ramp");  // tied to event_10ms
    EXPECT_EQ(harness.answer(cmd::setDaqListMode(0, 1, 1, 1, 0, o)), error(ERR_MODE_NOT_VALID));
    EXPECT_EQ(harness.answer(cmd::setDaqListMode(DAQ_MODE_TIMESTAMP, 1, 1, 2, 0, o)),
              error(ERR_OUT_OF_RANGE));
    EXPECT_EQ(harness.answer(cmd::setDaqListMode(DAQ_MODE_TIMESTAMP, 1, 0, 1, 0, o)),
              error(ERR_DAQ_CONFIG));
    harness.expectPositive(cmd::setDaqListMode(DAQ_MODE_TIMESTAMP, 1, 1, 1, 0, o));
    EXPECT_EQ(harness.answer(cmd::startStopDaqList(START_STOP_START, 1, o)),
              error(ERR_MODE_NOT_VALID));
    harness.expectPositive(cmd::startStopDaqList(START_STOP_SELECT, 1, o));
    harness.expectPositive(cmd::startStopSynch(SYNCH_START_SELECTED));
    EXPECT_TRUE(harness.slave->daq().lists().at(1).running);
}

TEST(SlaveHabits, a_free_running_clock_is_not_restarted_by_a_daq_start) {
    SlaveHabits h;
    h.freeRunningClock = true;
    SlaveHarness harness(ByteOrder::Intel, withHabits(h), 4'000'000'000);
    harness.clock.setManual(4'200'000'000);
    configure(harness, 0);
    EXPECT_EQ(harness.clock.now(), 4'200'000'000u);
}

TEST(SlaveHabits, the_a2l_file_describes_them) {
    A2lParams params;
    params.events = makeEventChannels(100'000, true);
    params.habits = habits(IdField::AbsoluteOdt, 2, false, 2, 4, 2);
    params.habits.fixedEventList = true;
    const std::string text = a2lText(params);
    EXPECT_NE(text.find("DYNAMIC 16 4 2 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE "
                        "IDENTIFICATION_FIELD_TYPE_ABSOLUTE "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0x2 SIZE_WORD UNIT_10US"), std::string::npos) << text;
    EXPECT_NE(text.find("ECU_ADDRESS_EXTENSION 0x0\n      /begin IF_DATA XCP\n        /begin "
                        "DAQ_EVENT FIXED_EVENT_LIST EVENT 0x0001 /end DAQ_EVENT"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace ecusim::testing
