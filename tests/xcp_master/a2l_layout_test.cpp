// Arrays and structures as plain measurements: the names of elements and components and their
// addresses, worked by hand from the dimensions, layouts, offsets and sizes below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcp_master/a2l_layout.h"
#include "xcp_master/a2l_reader.h"

namespace {

using namespace xcptask;

const char* const kShapesA2l = R"(/begin PROJECT p ""
/begin MODULE m ""
  /begin COMPU_METHOD CM_HALF "" LINEAR "%5.1" "rpm" COEFFS_LINEAR 0.5 0 /end COMPU_METHOD
  /begin MEASUREMENT flags "" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x1000 ARRAY_SIZE 3
  /end MEASUREMENT
  /begin MEASUREMENT col "" UBYTE NO_COMPU_METHOD 0 0 0 255 MATRIX_DIM 4 1 1 ECU_ADDRESS 0x2000
  /end MEASUREMENT
  /begin MEASUREMENT one "" ULONG NO_COMPU_METHOD 0 0 0 1e9 MATRIX_DIM 1 1 1 ECU_ADDRESS 0x2100
  /end MEASUREMENT
  /begin MEASUREMENT rows "" SWORD NO_COMPU_METHOD 0 0 -10 10 MATRIX_DIM 2 3 ECU_ADDRESS 0x3000
  /end MEASUREMENT
  /begin MEASUREMENT cols "" SWORD NO_COMPU_METHOD 0 0 -10 10 MATRIX_DIM 2 3 LAYOUT COLUMN_DIR
    ECU_ADDRESS 0x4000
  /end MEASUREMENT
  /begin MEASUREMENT cube "" UBYTE NO_COMPU_METHOD 0 0 0 255 MATRIX_DIM 2 2 2 LAYOUT COLUMN_DIR
    ECU_ADDRESS 0x5000
  /end MEASUREMENT
  /begin MEASUREMENT huge "" UBYTE NO_COMPU_METHOD 0 0 0 255 MATRIX_DIM 1000 1000
    ECU_ADDRESS 0x6000
  /end MEASUREMENT

  /begin TYPEDEF_MEASUREMENT T_u16 "a speed" UWORD CM_HALF 0 0 0 30000 /end TYPEDEF_MEASUREMENT
  /begin TYPEDEF_MEASUREMENT T_f32 "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -1e6 1e6
    BYTE_ORDER MSB_FIRST PHYS_UNIT "Nm"
  /end TYPEDEF_MEASUREMENT
  /begin TYPEDEF_MEASUREMENT T_u8x2 "" UBYTE NO_COMPU_METHOD 0 0 0 255 MATRIX_DIM 2
  /end TYPEDEF_MEASUREMENT
  /begin TYPEDEF_CHARACTERISTIC T_char "" VALUE RL_U8 0 NO_COMPU_METHOD 0 1
  /end TYPEDEF_CHARACTERISTIC
  /begin TYPEDEF_STRUCTURE T_inner "" 8
    /begin STRUCTURE_COMPONENT a T_u16 0 /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT b T_f32 4 /end STRUCTURE_COMPONENT
  /end TYPEDEF_STRUCTURE
  /begin TYPEDEF_STRUCTURE T_outer "" 0x20 SYMBOL_TYPE_LINK "outer_t"
    /begin STRUCTURE_COMPONENT speed T_u16 0 /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT hist T_u16 2 MATRIX_DIM 3 /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT sub T_inner 8 /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT pair T_inner 0x10 MATRIX_DIM 2 /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT ptr T_u16 0x1E ADDRESS_TYPE PWORD /end STRUCTURE_COMPONENT
    /begin STRUCTURE_COMPONENT cal T_char 0x1E /end STRUCTURE_COMPONENT
  /end TYPEDEF_STRUCTURE
  /begin INSTANCE eng "the engine" T_outer 0x8000 ECU_ADDRESS_EXTENSION 1
    /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 2 /end DAQ_EVENT /end IF_DATA
  /end INSTANCE
  /begin INSTANCE cyl "" T_inner 0x9000 MATRIX_DIM 3 /end INSTANCE
  /begin INSTANCE grid "" T_inner 0xA000 MATRIX_DIM 2 2 LAYOUT COLUMN_DIR /end INSTANCE
  /begin INSTANCE bytes "" T_u8x2 0xB000 /end INSTANCE
  /begin INSTANCE lone "" T_f32 0xB100 /end INSTANCE
  /begin INSTANCE nowhere "" T_missing 0xC000 /end INSTANCE
  /begin INSTANCE far "" T_u16 0xC100 ADDRESS_TYPE PLONG /end INSTANCE
  /begin INSTANCE param "" T_char 0xC200 /end INSTANCE
  /begin INSTANCE many "" T_inner 0xD000 MATRIX_DIM 600 600 /end INSTANCE
/end MODULE
/end PROJECT
)";

class A2lShapes : public ::testing::Test {
protected:
    A2lFile a2l = readA2lText(kShapesA2l, "shapes.a2l");
};

struct Placed {
    const char* name;
    uint32_t address;
};

TEST_F(A2lShapes, array_elements_are_named_from_0_and_placed_by_their_layout) {
    const Placed expected[] = {
        {"flags[0]", 0x1000},
        {"flags[1]", 0x1002},
        {"flags[2]", 0x1004},
        {"col[0]", 0x2000},
        {"col[3]", 0x2003},
        {"one", 0x2100},
        // Row by row: (i * 3 + j) elements of 2 bytes.
        {"rows[0][0]", 0x3000},
        {"rows[0][2]", 0x3004},
        {"rows[1][0]", 0x3006},
        {"rows[1][2]", 0x300A},
        // Column by column: (i + j * 2) elements.
        {"cols[0][0]", 0x4000},
        {"cols[1][0]", 0x4002},
        {"cols[0][1]", 0x4004},
        {"cols[1][2]", 0x400A},
        // (i + j * 2 + k * 4) bytes.
        {"cube[1][1][0]", 0x5003},
        {"cube[1][0][1]", 0x5005},
        {"cube[0][1][1]", 0x5006},
    };
    for (const Placed& p : expected) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(a2l.measurements.count(p.name), 1u);
        const A2lMeasurement& m = a2l.measurements.at(p.name);
        EXPECT_EQ(m.ecuAddress, p.address);
        EXPECT_EQ(m.arraySize, 1u);
        EXPECT_EQ(m.line > 0, true);
        EXPECT_EQ(m.file, "shapes.a2l");
    }
    // Trailing dimensions of 1 are dropped, and with them a single value's brackets.
    EXPECT_EQ(a2l.measurements.count("col[0][0][0]"), 0u);
    EXPECT_EQ(a2l.measurements.count("one[0]"), 0u);
    EXPECT_EQ(a2l.measurements.count("flags"), 0u);
}

std::vector<std::string> namesOf(const std::vector<const A2lMeasurement*>& found) {
    std::vector<std::string> names;
    for (const A2lMeasurement* m : found) names.push_back(m->name);
    return names;
}

TEST_F(A2lShapes, a_bare_name_stands_for_every_value_in_name_order) {
    EXPECT_EQ(namesOf(a2l.measurementsNamed("cols")),
              (std::vector<std::string>{"cols[0][0]", "cols[0][1]", "cols[0][2]", "cols[1][0]",
                                        "cols[1][1]", "cols[1][2]"}));
    EXPECT_EQ(namesOf(a2l.measurementsNamed("eng")),
              (std::vector<std::string>{"eng.speed", "eng.hist[0]", "eng.hist[1]", "eng.hist[2]",
                                        "eng.sub.a", "eng.sub.b", "eng.pair[0].a", "eng.pair[0].b",
                                        "eng.pair[1].a", "eng.pair[1].b"}));
    EXPECT_EQ(namesOf(a2l.measurementsNamed("eng.pair[1]")),
              (std::vector<std::string>{"eng.pair[1].a", "eng.pair[1].b"}));
    EXPECT_EQ(namesOf(a2l.measurementsNamed("eng.hist")),
              (std::vector<std::string>{"eng.hist[0]", "eng.hist[1]", "eng.hist[2]"}));
    EXPECT_EQ(namesOf(a2l.measurementsNamed("eng.sub.b")), (std::vector<std::string>{"eng.sub.b"}));
    EXPECT_TRUE(a2l.measurementsNamed("eng.nothing").empty());
}

TEST_F(A2lShapes, structure_components_lie_at_the_instance_address_plus_their_offsets) {
    const Placed expected[] = {
        {"eng.speed", 0x8000},
        {"eng.hist[0]", 0x8002},
        {"eng.hist[1]", 0x8004},
        {"eng.hist[2]", 0x8006},
        {"eng.sub.a", 0x8008},
        {"eng.sub.b", 0x800C},
        {"eng.pair[0].a", 0x8010},
        {"eng.pair[0].b", 0x8014},
        {"eng.pair[1].a", 0x8018},
        {"eng.pair[1].b", 0x801C},
        // An array of instances steps by the structure's size, 8.
        {"cyl[0].a", 0x9000},
        {"cyl[0].b", 0x9004},
        {"cyl[2].a", 0x9010},
        {"cyl[2].b", 0x9014},
        // Column by column: (i + j * 2) structures.
        {"grid[0][1].a", 0xA010},
        {"grid[1][0].b", 0xA00C},
        {"grid[1][1].b", 0xA01C},
        // A TYPEDEF_MEASUREMENT's own MATRIX_DIM, and one of a single value.
        {"bytes[0]", 0xB000},
        {"bytes[1]", 0xB001},
        {"lone", 0xB100},
    };
    for (const Placed& p : expected) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(a2l.measurements.count(p.name), 1u);
        EXPECT_EQ(a2l.measurements.at(p.name).ecuAddress, p.address);
    }
}

TEST_F(A2lShapes, components_take_their_type_from_the_typedef_and_the_rest_from_the_instance) {
    const A2lMeasurement& speed = a2l.measurements.at("eng.pair[1].a");
    EXPECT_EQ(speed.dataType, A2lDataType::UWord);
    EXPECT_EQ(speed.conversion, "CM_HALF");
    EXPECT_EQ(speed.upperLimit, 30000.0);
    EXPECT_EQ(speed.longIdentifier, "a speed");
    EXPECT_EQ(speed.addressExtension, 1);
    EXPECT_EQ(speed.fixedEvents, (std::vector<uint16_t>{2}));
    EXPECT_EQ(speed.line, 42);  // the INSTANCE's
    const A2lMeasurement& torque = a2l.measurements.at("eng.sub.b");
    EXPECT_EQ(torque.dataType, A2lDataType::Float32);
    EXPECT_EQ(torque.byteOrder, A2lByteOrder::MsbFirst);
    EXPECT_EQ(torque.physUnit, "Nm");
    EXPECT_EQ(a2l.measurements.at("cyl[1].a").addressExtension, 0);
    EXPECT_TRUE(a2l.measurements.at("cyl[1].a").fixedEvents.empty());
}

TEST_F(A2lShapes, what_cannot_be_expanded_is_told_with_file_and_line) {
    const std::vector<std::string> warnings = {
        "shapes.a2l:18: MEASUREMENT huge is left out: with it the file would have more than "
        "262144 array elements and structure components",
        "shapes.a2l:39: STRUCTURE_COMPONENT ptr of T_outer is reached through a pointer "
        "(ADDRESS_TYPE) and is not measured",
        "shapes.a2l:49: INSTANCE nowhere: its type T_missing is no TYPEDEF_MEASUREMENT or "
        "TYPEDEF_STRUCTURE of the file",
        "shapes.a2l:50: INSTANCE far is reached through a pointer (ADDRESS_TYPE) and is not "
        "measured",
        "shapes.a2l:52: INSTANCE many is left out: with it the file would have more than 262144 "
        "array elements and structure components",
    };
    EXPECT_EQ(a2l.warnings, warnings);
    // Left as the array it is, for the plan to say why it is not measured.
    EXPECT_EQ(a2l.measurements.at("huge").arraySize, 1000000u);
    EXPECT_EQ(a2l.measurements.count("eng.ptr"), 0u);
    EXPECT_EQ(a2l.measurements.count("eng.cal"), 0u);
    EXPECT_EQ(a2l.measurements.count("param"), 0u);
    EXPECT_EQ(a2l.measurements.count("many[0][0].a"), 0u);
}

TEST(A2lShapeLimits, a_structure_that_holds_itself_ends_at_the_nesting_limit) {
    const A2lFile a2l = readA2lText(R"(/begin PROJECT p "" /begin MODULE m ""
/begin TYPEDEF_MEASUREMENT T_u8 "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end TYPEDEF_MEASUREMENT
/begin TYPEDEF_STRUCTURE T_loop "" 2
  /begin STRUCTURE_COMPONENT v T_u8 0 /end STRUCTURE_COMPONENT
  /begin STRUCTURE_COMPONENT next T_loop 1 /end STRUCTURE_COMPONENT
/end TYPEDEF_STRUCTURE
/begin INSTANCE loop "" T_loop 0x100 /end INSTANCE
/end MODULE /end PROJECT)",
                                    "loop.a2l");
    EXPECT_EQ(a2l.measurements.size(), static_cast<size_t>(kMaxA2lNesting) + 1);
    std::string deepest = "loop";
    for (int i = 0; i < kMaxA2lNesting; ++i) deepest += ".next";
    ASSERT_EQ(a2l.measurements.count(deepest + ".v"), 1u);
    EXPECT_EQ(a2l.measurements.at(deepest + ".v").ecuAddress, 0x100u + kMaxA2lNesting);
    ASSERT_EQ(a2l.warnings.size(), 1u);
    EXPECT_EQ(a2l.warnings[0],
              "loop.a2l:5: STRUCTURE_COMPONENT next of T_loop nests structures "
              "deeper than 16 and is left out");
}

TEST(A2lShapeLimits, an_array_of_structures_without_values_is_told_once_and_not_walked) {
    // 262144 x (2^32 - 1) instances of a structure whose only component is of an unknown type:
    // nothing to measure, and the one thing wrong told once.
    const A2lFile a2l = readA2lText(R"(/begin PROJECT p "" /begin MODULE m ""
/begin TYPEDEF_STRUCTURE T_e "" 4
  /begin STRUCTURE_COMPONENT c T_nope 0 /end STRUCTURE_COMPONENT
/end TYPEDEF_STRUCTURE
/begin INSTANCE wide "" T_e 0x100 MATRIX_DIM 262144 4294967295 /end INSTANCE
/begin INSTANCE again "" T_e 0x200 /end INSTANCE
/end MODULE /end PROJECT)",
                                    "empty.a2l");
    EXPECT_TRUE(a2l.measurements.empty());
    EXPECT_TRUE(a2l.groups.empty());
    const std::vector<std::string> warnings = {
        "empty.a2l:3: STRUCTURE_COMPONENT c of T_e: its type T_nope is no TYPEDEF_MEASUREMENT or "
        "TYPEDEF_STRUCTURE of the file"};
    EXPECT_EQ(a2l.warnings, warnings);
}

TEST(A2lShapeLimits, a_structure_made_of_itself_without_values_is_told_once_not_walked_3_to_16) {
    // T_f holds itself three times and a component of an unknown type: nothing to measure,
    // however deep; each thing wrong told once (walking it whole took 3^16 steps).
    const A2lFile a2l = readA2lText(R"(/begin PROJECT p "" /begin MODULE m ""
/begin TYPEDEF_STRUCTURE T_f "" 4
  /begin STRUCTURE_COMPONENT a T_f 0 /end STRUCTURE_COMPONENT
  /begin STRUCTURE_COMPONENT b T_f 0 /end STRUCTURE_COMPONENT
  /begin STRUCTURE_COMPONENT c T_f 0 /end STRUCTURE_COMPONENT
  /begin STRUCTURE_COMPONENT d T_nope 0 /end STRUCTURE_COMPONENT
/end TYPEDEF_STRUCTURE
/begin INSTANCE fan "" T_f 0x100 /end INSTANCE
/end MODULE /end PROJECT)",
                                    "fan.a2l");
    EXPECT_TRUE(a2l.measurements.empty());
    const std::vector<std::string> warnings = {
        "fan.a2l:6: STRUCTURE_COMPONENT d of T_f: its type T_nope is no TYPEDEF_MEASUREMENT or "
        "TYPEDEF_STRUCTURE of the file"};
    EXPECT_EQ(a2l.warnings, warnings);
}

}  // namespace
