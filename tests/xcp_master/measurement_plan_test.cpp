// Joining the spec file's lists with the A2L file: what is measured, how, and what is left out.
#include <gtest/gtest.h>

#include "xcp_master/a2l_reader.h"
#include "xcp_master/measurement_plan.h"

namespace {

using namespace xcptask;

const char* const kPlanA2l = R"(
/begin PROJECT p ""
/begin MODULE m ""
  /begin MOD_COMMON "" BYTE_ORDER MSB_FIRST /end MOD_COMMON
  /begin IF_DATA XCP
    /begin DAQ
      /begin EVENT "event_1ms" "ev1" 0 DAQ 255 1 6 0 /end EVENT
      /begin EVENT "event_100ms" "ev100" 2 DAQ 255 100 6 0 /end EVENT
    /end DAQ
  /end IF_DATA
  /begin COMPU_METHOD CM_P "" LINEAR "%5.1" "kPa" COEFFS_LINEAR 0.1 -50 /end COMPU_METHOD
  /begin COMPU_METHOD CM_X2 "" LINEAR "%5.0" "" COEFFS_LINEAR 2 1 /end COMPU_METHOD
  /begin MEASUREMENT u8 "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x100 /end MEASUREMENT
  /begin MEASUREMENT u32 "" ULONG NO_COMPU_METHOD 0 0 0 4294967295 ECU_ADDRESS 0x104
  /end MEASUREMENT
  /begin MEASUREMENT s32x2 "" SLONG CM_X2 0 0 -1e10 1e10 ECU_ADDRESS 0x108 /end MEASUREMENT
  /begin MEASUREMENT s16 "" SWORD NO_COMPU_METHOD 0 0 -40 125 ECU_ADDRESS 0x10C
    BYTE_ORDER MSB_LAST /end MEASUREMENT
  /begin MEASUREMENT p "" UWORD CM_P 0 0 -50 950 ECU_ADDRESS 0x110 /end MEASUREMENT
  /begin MEASUREMENT f32 "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -100 100 ECU_ADDRESS 0x114
  /end MEASUREMENT
  /begin MEASUREMENT u64 "" A_UINT64 NO_COMPU_METHOD 0 0 0 1e19 ECU_ADDRESS 0x118
  /end MEASUREMENT
  /begin MEASUREMENT arr "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x120 ARRAY_SIZE 4
  /end MEASUREMENT
  /begin MEASUREMENT noaddr "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT
  /begin MEASUREMENT half "" FLOAT16_IEEE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x130
  /end MEASUREMENT
  /begin MEASUREMENT fixed "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x140
    /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0 EVENT 5 /end DAQ_EVENT /end IF_DATA
  /end MEASUREMENT
/end MODULE
/end PROJECT
)";

class MeasurementPlanning : public ::testing::Test {
protected:
    A2lFile a2l = readA2lText(kPlanA2l, "ecu.a2l");
};

TEST_F(MeasurementPlanning, signals_get_type_conversion_byte_order_and_host_kind) {
    const std::vector<SpecList> lists = {
        {0, "fast", "DAQ", "event_1ms", {"u8", "u32", "s32x2", "s16"}},
        {2, "slow", "DAQ", "ev100", {"p", "f32", "u64"}},
    };
    const MeasurementPlan plan = planMeasurement(lists, a2l);
    EXPECT_TRUE(plan.notes.empty());
    ASSERT_EQ(plan.lists.size(), 2u);
    EXPECT_EQ(plan.daqListCount(), 3);
    EXPECT_EQ(plan.signalCount(), 7u);
    EXPECT_EQ(plan.lists[0].eventChannel, 0);
    EXPECT_EQ(plan.lists[0].eventPeriodNs, 1000000u);
    EXPECT_EQ(plan.lists[1].daqList, 2);
    EXPECT_EQ(plan.lists[1].eventChannel, 2);

    struct Expect {
        const char* name;
        int size;
        RawType type;
        int byteOrder;
        int hostKind;
    };
    const Expect expected[] = {
        {"u8", 1, RawType::Unsigned, 0, kHostKindInteger},
        {"u32", 4, RawType::Unsigned, 0, kHostKindReal},   // above the 32-bit signed range
        {"s32x2", 4, RawType::Signed, 0, kHostKindReal},   // doubled, beyond 32 bits
        {"s16", 2, RawType::Signed, 1, kHostKindInteger},  // its own byte order
        {"p", 2, RawType::Unsigned, 0, kHostKindReal},     // fractional factor
        {"f32", 4, RawType::Float32, 0, kHostKindReal},
        {"u64", 8, RawType::Unsigned, 0, kHostKindReal},
    };
    size_t i = 0;
    for (const PlannedList& list : plan.lists) {
        for (const PlannedSignal& s : list.signals) {
            ASSERT_LT(i, std::size(expected));
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(s.name, expected[i].name);
            EXPECT_EQ(s.size, expected[i].size);
            EXPECT_EQ(s.rawType, expected[i].type);
            EXPECT_EQ(s.byteOrder, expected[i].byteOrder);
            EXPECT_EQ(s.hostKind, expected[i].hostKind);
            ++i;
        }
    }
    EXPECT_DOUBLE_EQ(plan.lists[1].signals[0].compute.factor, 0.1);
    EXPECT_EQ(plan.lists[1].signals[0].compute.unit, "kPa");
}

TEST_F(MeasurementPlanning, unusable_variables_are_reported_and_left_out) {
    const std::vector<SpecList> lists = {
        {0, "fast", "DAQ", "0", {"u8", "missing", "noaddr"}},
        {1, "stim", "STIM", "event_1ms", {"u32"}},
        {3, "again", "DAQ", "7", {"u8", "p"}},
    };
    const MeasurementPlan plan = planMeasurement(lists, a2l);
    const std::vector<std::string> notes = {
        "list 0 (fast): missing is left out: no MEASUREMENT of that name in ecu.a2l",
        "list 0 (fast): noaddr is left out: it has no ECU_ADDRESS",
        "list 1 (stim) is a STIM list and is left out: only DAQ lists are measured",
        "list 3 (again): u8 is left out: list 0 already measures it into the same host variable",
    };
    EXPECT_EQ(plan.notes, notes);
    ASSERT_EQ(plan.lists.size(), 2u);
    EXPECT_EQ(plan.lists[0].signals.size(), 1u);
    EXPECT_EQ(plan.lists[1].eventChannel, 7);  // a trigger given as a number
    EXPECT_EQ(plan.lists[1].signals[0].name, "p");
    EXPECT_EQ(plan.daqListCount(), 4);
}

TEST_F(MeasurementPlanning, a_fixed_event_list_keeps_a_measurement_off_other_events) {
    const std::vector<SpecList> lists = {
        {0, "fast", "DAQ", "event_1ms", {"fixed"}},
        {2, "slow", "DAQ", "ev100", {"fixed", "u8"}},
    };
    // Measured on channel 0; the second list would put it on channel 2.
    const MeasurementPlan plan = planMeasurement({lists[0]}, a2l);
    EXPECT_TRUE(plan.notes.empty());
    EXPECT_EQ(plan.lists[0].signals.size(), 1u);
    const MeasurementPlan elsewhere = planMeasurement({lists[1]}, a2l);
    const std::vector<std::string> notes = {
        "list 2 (slow): fixed is left out: the A2L file lets only event_1ms (channel 0) or "
        "channel 5 sample it (FIXED_EVENT_LIST), not the list's trigger ev100 (channel 2)",
    };
    EXPECT_EQ(elsewhere.notes, notes);
    ASSERT_EQ(elsewhere.lists.size(), 1u);
    EXPECT_EQ(elsewhere.lists[0].signals[0].name, "u8");
}

TEST_F(MeasurementPlanning,
       a_trigger_without_event_is_an_error_a_list_without_signals_is_left_out) {
    try {
        planMeasurement({{1, "medium", "DAQ", "event_5ms", {"u8"}}}, a2l);
        FAIL();
    } catch (const PlanError& e) {
        EXPECT_STREQ(e.what(),
                     "list 1 (medium): trigger event_5ms names no event channel of ecu.a2l");
    }
    const MeasurementPlan empty =
        planMeasurement({{0, "fast", "DAQ", "event_1ms", {"missing"}}}, a2l);
    EXPECT_TRUE(empty.lists.empty());
    EXPECT_EQ(empty.notes.back(), "list 0 (fast) has nothing left to measure");
}

TEST_F(MeasurementPlanning, layout_numbers_odts_and_entries_from_zero_per_list) {
    MeasurementPlan plan =
        planMeasurement({{0, "fast", "DAQ", "event_1ms", {"u8", "u32", "s16", "u64"}},
                         {1, "slow", "DAQ", "event_100ms", {"f32", "p"}}},
                        a2l);
    PackingLimits limits;
    limits.maxDto = 14;  // ODT 0: 8 bytes after header and timestamp; later ODTs: 12
    layOutOdts(plan, limits);
    const auto& fast = plan.lists[0].signals;
    EXPECT_EQ(fast[0].odt, 0);  // u8: 1 byte
    EXPECT_EQ(fast[0].entry, 0);
    EXPECT_EQ(fast[1].odt, 0);  // u32: 5 bytes
    EXPECT_EQ(fast[1].entry, 1);
    EXPECT_EQ(fast[2].odt, 0);  // s16: 7 bytes
    EXPECT_EQ(fast[2].entry, 2);
    EXPECT_EQ(fast[3].odt, 1);  // u64 does not fit the 1 byte left
    EXPECT_EQ(fast[3].entry, 0);
    EXPECT_EQ(plan.lists[1].signals[1].odt, 0);
    EXPECT_EQ(plan.lists[1].signals[1].entry, 1);

    limits.maxDto = 9;  // 3 bytes in ODT 0
    try {
        layOutOdts(plan, limits);
        FAIL();
    } catch (const PackingError& e) {
        EXPECT_STREQ(e.what(),
                     "list 0 (fast): signal u64 of 8 bytes does not fit in ODT 2, which holds 7 "
                     "bytes within MAX_DTO 9");
    }
}

TEST(HostKind, integer_only_when_every_value_fits_a_32_bit_integer) {
    struct Case {
        A2lDataType type;
        double factor;
        double offset;
        int kind;
    };
    const Case cases[] = {
        {A2lDataType::UByte, 1, 0, kHostKindInteger},
        {A2lDataType::SWord, 1, -40, kHostKindInteger},
        {A2lDataType::SLong, 1, 0, kHostKindInteger},
        {A2lDataType::SLong, 1, 1, kHostKindReal},  // 2147483647 + 1
        {A2lDataType::ULong, 1, 0, kHostKindReal},
        {A2lDataType::UWord, 0.5, 0, kHostKindReal},
        {A2lDataType::UWord, 1, 0.5, kHostKindReal},
        {A2lDataType::UInt64, 1, 0, kHostKindReal},
        {A2lDataType::Float32, 1, 0, kHostKindReal},
    };
    for (const Case& c : cases) {
        ComputeMethod m;
        m.factor = c.factor;
        m.offset = c.offset;
        EXPECT_EQ(hostKindFor(c.type, m), c.kind)
            << static_cast<int>(c.type) << " " << c.factor << " " << c.offset;
    }
}

}  // namespace
