// Planning arrays, structure instances, bit masks, half-precision values and long names: which
// host variables they give, what the decoder is told, and what is left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcp_master/a2l_reader.h"
#include "xcp_master/measurement_plan.h"

namespace {

using namespace xcptask;

const std::string kLongName(100, 'n');

std::string shapesA2l() {
    return R"(/begin PROJECT p "" /begin MODULE m ""
  /begin IF_DATA XCP /begin DAQ
    /begin EVENT "engine 10 ms" "" 3 DAQ 255 10 6 0 /end EVENT
    /begin EVENT "fast" "f" 0 DAQ 255 1 6 0 /end EVENT
  /end DAQ /end IF_DATA
  /begin MEASUREMENT arr "" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x100 MATRIX_DIM 3
  /end MEASUREMENT
  /begin MEASUREMENT status "" UWORD NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x200
    BIT_MASK 0x0F00 /end MEASUREMENT
  /begin MEASUREMENT status_low "" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x200 BIT_MASK 0x1
  /end MEASUREMENT
  /begin MEASUREMENT fmask "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x300
    BIT_MASK 0x1 /end MEASUREMENT
  /begin MEASUREMENT nomask "" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x310 BIT_MASK 0
  /end MEASUREMENT
  /begin MEASUREMENT half "" FLOAT16_IEEE NO_COMPU_METHOD 0 0 -100 100 ECU_ADDRESS 0x320
  /end MEASUREMENT
  /begin MEASUREMENT )" +
           kLongName + R"( "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x330 /end MEASUREMENT
  /begin TYPEDEF_MEASUREMENT T_u8 "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end TYPEDEF_MEASUREMENT
  /begin TYPEDEF_STRUCTURE T_s "" 4
    /begin STRUCTURE_COMPONENT a T_u8 0 /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT b T_u8 1 MATRIX_DIM 2 /end STRUCTURE_COMPONENT
  /end TYPEDEF_STRUCTURE
  /begin INSTANCE inst "" T_s 0x400 /end INSTANCE
/end MODULE /end PROJECT)";
}

class ShapePlanning : public ::testing::Test {
protected:
    A2lFile a2l = readA2lText(shapesA2l(), "ecu.a2l");

    std::vector<std::string> hostNames(const MeasurementPlan& plan) {
        std::vector<std::string> names;
        for (const PlannedList& list : plan.lists) {
            for (const PlannedSignal& s : list.signals) names.push_back(s.name);
        }
        return names;
    }
};

TEST_F(ShapePlanning, a_bare_name_measures_every_value_an_element_name_one) {
    const MeasurementPlan plan = planMeasurement(
        {{0, "a", "DAQ", "f", {"arr", "inst"}}, {1, "b", "DAQ", "f", {"inst.b[1]", "arr[1]"}}},
        a2l);
    EXPECT_EQ(hostNames(plan), (std::vector<std::string>{"arr[0]", "arr[1]", "arr[2]", "inst.a",
                                                         "inst.b[0]", "inst.b[1]"}));
    const std::vector<std::string> notes = {
        "list 1 (b): inst.b[1] is left out: list 0 already measures it into the same host "
        "variable",
        "list 1 (b): arr[1] is left out: list 0 already measures it into the same host variable",
        "list 1 (b) has nothing left to measure",
    };
    EXPECT_EQ(plan.notes, notes);
    EXPECT_EQ(plan.lists[0].signals[2].measurement.ecuAddress, 0x104u);
    EXPECT_EQ(plan.lists[0].signals[5].measurement.ecuAddress, 0x402u);
}

TEST_F(ShapePlanning, a_variable_renamed_by_the_spec_file_renames_every_element) {
    // As a line "arr UWORD a" gives it: the host variables take the spec file's name.
    SpecList list{0, "a", "DAQ", "f", {"a"}};
    list.a2lNames = {"arr"};
    const MeasurementPlan plan = planMeasurement({list}, a2l);
    EXPECT_EQ(hostNames(plan), (std::vector<std::string>{"a[0]", "a[1]", "a[2]"}));
    EXPECT_EQ(plan.lists[0].signals[1].measurement.name, "arr[1]");
}

TEST_F(ShapePlanning, an_a2l_name_longer_than_a_host_variable_is_matched_whole) {
    ASSERT_EQ(a2l.measurements.count(kLongName), 1u);
    SpecList list{0, "a", "DAQ", "f", {"short"}};
    list.a2lNames = {kLongName};
    const MeasurementPlan plan = planMeasurement({list}, a2l);
    ASSERT_EQ(plan.signalCount(), 1u);
    EXPECT_EQ(plan.lists[0].signals[0].name, "short");
    EXPECT_EQ(plan.lists[0].signals[0].measurement.name, kLongName);
    EXPECT_EQ(plan.lists[0].signals[0].measurement.ecuAddress, 0x330u);
}

TEST_F(ShapePlanning, masked_values_get_entries_of_their_own_and_half_a_float32_registration) {
    MeasurementPlan plan = planMeasurement(
        {{0, "a", "DAQ", "f", {"status", "status_low", "half", "fmask", "nomask"}}}, a2l);
    const std::vector<std::string> notes = {
        "list 0 (a): fmask is left out: a BIT_MASK cannot be applied to a real number",
        "list 0 (a): nomask is left out: its BIT_MASK 0 leaves no bit of it",
    };
    EXPECT_EQ(plan.notes, notes);
    PackingLimits limits;
    limits.maxDto = 64;
    layOutOdts(plan, limits);
    const std::vector<PlannedSignal>& s = plan.lists[0].signals;
    ASSERT_EQ(s.size(), 3u);
    // The same word read twice, once for each mask.
    EXPECT_EQ(s[0].measurement.ecuAddress, s[1].measurement.ecuAddress);
    EXPECT_EQ(s[0].entry, 0);
    EXPECT_EQ(s[1].entry, 1);
    EXPECT_EQ(s[0].size, 2);
    EXPECT_EQ(s[0].registeredSize(), 2);
    // Two bytes from the slave, a float32 for the decoder.
    EXPECT_EQ(s[2].size, 2);
    EXPECT_EQ(s[2].registeredSize(), 4);
    EXPECT_EQ(s[2].rawType, RawType::Float32);
    EXPECT_EQ(s[2].hostKind, kHostKindReal);
    EXPECT_EQ(plan.lists[0].odts[0].bytes, 6);  // the slave's bytes
}

TEST_F(ShapePlanning, an_event_whose_name_has_blanks_is_named_by_its_channel_number) {
    // The list line "slow DAQ engine 10 ms" gives the trigger "engine".
    try {
        planMeasurement({{0, "slow", "DAQ", "engine", {"arr[0]"}}}, a2l);
        FAIL();
    } catch (const PlanError& e) {
        EXPECT_STREQ(e.what(),
                     "list 0 (slow): trigger engine names no event channel of ecu.a2l; the event "
                     "\"engine 10 ms\" has blanks in its name: name it by its channel number, 3");
    }
    const MeasurementPlan plan = planMeasurement({{0, "slow", "DAQ", "3", {"arr[0]"}}}, a2l);
    EXPECT_EQ(plan.lists[0].eventChannel, 3);
    EXPECT_EQ(plan.lists[0].eventPeriodNs, 10000000u);
}

}  // namespace
