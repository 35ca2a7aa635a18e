// The simulator serving an A2L file of its caller's: what it reads of the file, the content it
// holds at each measurement's address (values worked by hand from the README's rule), and how
// the slave answers for it (WRITE_DAQ at any served address, GET_ID type 4 with the file).
#include <gtest/gtest.h>

#include <string>

#include "tests/ecu_sim/slave_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/ecu_sim/served_a2l.h"

namespace ecusim::testing {
namespace {

using namespace xcp;
namespace cmd = commands;

constexpr uint64_t MS = 1'000'000;

const char* const kIncluded = R"(/* measurements of an included file */
/begin MEASUREMENT inc_u16 "" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x2000 /end MEASUREMENT
)";

const char* const kMain = R"(ASAP2_VERSION 1 71
/begin PROJECT P ""
  /begin MODULE M ""
    /begin MOD_COMMON "" BYTE_ORDER MSB_FIRST /end MOD_COMMON
    /begin IF_DATA XCP
      /begin DAQ DYNAMIC 4 2 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE
        /begin EVENT "every 10 ms" "e10" 0 DAQ 0xFF 10 6 0 /end EVENT
        /begin EVENT "acyclic" "acyc" 2 DAQ 0xFF 0 0 0 /end EVENT
      /end DAQ
    /end IF_DATA
    // a comment with /begin MEASUREMENT fake "" UBYTE in it
    /begin MEASUREMENT u8 "a \"quoted\" text" UBYTE NO_COMPU_METHOD 0 0 0 255
      ECU_ADDRESS 0x10F0
      /begin IF_DATA XCP /begin DAQ_EVENT VARIABLE /end DAQ_EVENT /end IF_DATA
    /end MEASUREMENT
    /begin MEASUREMENT le32 "" SLONG NO_COMPU_METHOD 0 0 -1 1 ECU_ADDRESS 0x3000 BYTE_ORDER MSB_LAST
      ECU_ADDRESS_EXTENSION 2
    /end MEASUREMENT
    /begin MEASUREMENT arr "" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x4000 MATRIX_DIM 2 3 1 /end MEASUREMENT
    /begin MEASUREMENT vec "" FLOAT16_IEEE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x5000 ARRAY_SIZE 2 /end MEASUREMENT
    /begin MEASUREMENT no_address "" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT
    /begin MEASUREMENT odd_type "" FLOAT128 NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x6000 /end MEASUREMENT
    /include "parts/more.a2l"
  /end MODULE
/end PROJECT
)";

TEST(ServedA2l, reads_every_measurement_element_with_its_type_address_and_byte_order) {
    test_support::TempDir dir("served_a2l");
    std::filesystem::create_directories(dir.path() / "parts");
    dir.write("parts/more.a2l", kIncluded);
    const std::string main = dir.write("main.a2l", kMain);
    ServedA2l served;
    std::string error;
    ASSERT_TRUE(readServedA2l(main, served, error)) << error;
    EXPECT_EQ(served.text, kMain);

    struct Expected {
        std::string name;
        ServedType type;
        uint8_t size;
        uint8_t extension;
        uint32_t address;
        ByteOrder order;
    };
    const ByteOrder M = ByteOrder::Motorola;
    const std::vector<Expected> expected = {
        {"u8", ServedType::Unsigned, 1, 0, 0x10F0, M},
        {"le32", ServedType::Signed, 4, 2, 0x3000, ByteOrder::Intel},
        // MATRIX_DIM 2 3 1: six elements, one after the other.
        {"arr", ServedType::Unsigned, 2, 0, 0x4000, M},
        {"arr", ServedType::Unsigned, 2, 0, 0x4002, M},
        {"arr", ServedType::Unsigned, 2, 0, 0x4004, M},
        {"arr", ServedType::Unsigned, 2, 0, 0x4006, M},
        {"arr", ServedType::Unsigned, 2, 0, 0x4008, M},
        {"arr", ServedType::Unsigned, 2, 0, 0x400A, M},
        {"vec", ServedType::Float16, 2, 0, 0x5000, M},
        {"vec", ServedType::Float16, 2, 0, 0x5002, M},
        {"inc_u16", ServedType::Unsigned, 2, 0, 0x2000, M},
    };
    ASSERT_EQ(served.cells.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ServedCell& c = served.cells[i];
        const Expected& e = expected[i];
        EXPECT_EQ(c.name, e.name) << i;
        EXPECT_EQ(c.type, e.type) << e.name;
        EXPECT_EQ(c.size, e.size) << e.name;
        EXPECT_EQ(c.extension, e.extension) << e.name;
        EXPECT_EQ(c.address, e.address) << e.name;
        EXPECT_EQ(c.order, e.order) << e.name;
    }
    ASSERT_EQ(served.notes.size(), 2u);
    EXPECT_EQ(served.notes[0], main + ":21: no_address has no ECU_ADDRESS and is given no content");
    EXPECT_EQ(served.notes[1],
              main + ":22: odd_type has data type FLOAT128 and is given no content");
    ASSERT_EQ(served.events.size(), 2u);
    EXPECT_EQ(served.events[0].channel, 0);
    EXPECT_EQ(served.events[0].name, "every 10 ms");
    EXPECT_EQ(served.events[0].periodNs, 10 * MS);
    EXPECT_EQ(served.events[1].channel, 2);
    EXPECT_EQ(served.events[1].periodNs, 0u);
}

TEST(ServedA2l, an_include_cycle_and_a_missing_include_are_refused_with_file_and_line) {
    test_support::TempDir dir("served_a2l");
    const std::string a =
        dir.write("a.a2l", "/begin PROJECT P \"\"\n/include b.a2l\n/end PROJECT\n");
    dir.write("b.a2l", "\n\n/include \"a.a2l\"\n");
    ServedA2l served;
    std::string error;
    EXPECT_FALSE(readServedA2l(a, served, error));
    EXPECT_EQ(error,
              a + ":2: " + dir.file("b.a2l") + ":3: " + a + ": includes itself (through /include)");

    const std::string c = dir.write("c.a2l", "/include \"gone.a2l\"\n");
    EXPECT_FALSE(readServedA2l(c, served, error));
    EXPECT_EQ(error, c + ":1: cannot read " + dir.file("gone.a2l") + ": No such file or directory");

    const std::string d = dir.write("d.a2l", "\n/include /dev/zero\n");
    EXPECT_FALSE(readServedA2l(d, served, error));
    EXPECT_EQ(error, d + ":2: cannot read /dev/zero: it is not a regular file");
}

struct CellCase {
    std::string name;
    ServedCell cell;
    uint64_t t;
    Bytes expected;
};

void PrintTo(const CellCase& c, std::ostream* out) { *out << c.name; }

class ServedContent : public ::testing::TestWithParam<CellCase> {};

// n = steps(t, 1 ms), A the element's address: integers hold (A + n) mod 2^(8N), FLOAT16
// (A mod 256) + (n mod 1024) / 4, FLOAT32 (A mod 65536) + (n mod 2^20) / 4, FLOAT64
// (A mod 65536) + n / 4.
TEST_P(ServedContent, holds_the_readme_value_in_the_elements_byte_order) {
    const CellCase& c = GetParam();
    Bytes out(c.cell.size, 0xEE);
    encodeServedCell(c.cell, c.t, out.data());
    EXPECT_EQ(out, c.expected);
}

constexpr ByteOrder I = ByteOrder::Intel;
constexpr ByteOrder M = ByteOrder::Motorola;
constexpr ServedType U = ServedType::Unsigned;
constexpr ServedType S = ServedType::Signed;

INSTANTIATE_TEST_SUITE_P(
    ByHand, ServedContent,
    ::testing::Values(
        // 0xF0 + 5
        CellCase{"ubyte", {"x", U, 1, 0, 0x10F0, I}, 5 * MS, {0xF5}},
        // 0xFF + 2 wraps to 0x01
        CellCase{"sbyte_wraps", {"x", S, 1, 0, 0x10FF, I}, 2 * MS, {0x01}},
        // n rounds: 1.499999 ms is step 1, 1.5 ms step 2
        CellCase{"step_below_half", {"x", U, 1, 0, 0x0000, I}, 1'499'999, {0x01}},
        CellCase{"step_at_half", {"x", U, 1, 0, 0x0000, I}, 1'500'000, {0x02}},
        CellCase{"uword_motorola", {"x", U, 2, 0, 0x2000, M}, 0, {0x20, 0x00}},
        CellCase{"uword_intel", {"x", U, 2, 0, 0x2000, I}, 0, {0x00, 0x20}},
        // 0xFFFFFFFF + 1 wraps to 0
        CellCase{"ulong_wraps", {"x", U, 4, 0, 0xFFFFFFFF, I}, MS, {0, 0, 0, 0}},
        CellCase{"slong_motorola", {"x", S, 4, 0, 0x80000000, M}, 3 * MS, {0x80, 0, 0, 3}},
        // 0x4000 + 1500 = 0x45DC
        CellCase{
            "uint64_intel", {"x", U, 8, 0, 0x4000, I}, 1'500 * MS, {0xDC, 0x45, 0, 0, 0, 0, 0, 0}},
        // 5 + 3/4 = 5.75 = 1.4375 * 2^2: exponent 17, fraction 448: 0x45C0
        CellCase{
            "float16_intel", {"x", ServedType::Float16, 2, 0, 0x0105, I}, 3 * MS, {0xC0, 0x45}},
        CellCase{"float16_zero", {"x", ServedType::Float16, 2, 0, 0x0100, I}, 0, {0, 0}},
        // 255 + 1023/4 = 510.75: exponent 23, fraction 1019: 0x5FFB
        CellCase{"float16_largest",
                 {"x", ServedType::Float16, 2, 0, 0x01FF, M},
                 1023 * MS,
                 {0x5F, 0xFB}},
        // n = 1024 counts as 0: 255 = 0x5BF8
        CellCase{
            "float16_wraps", {"x", ServedType::Float16, 2, 0, 0x01FF, M}, 1024 * MS, {0x5B, 0xF8}},
        // 0x3004 + 10/4 = 12294.5 = 0x46401A00
        CellCase{"float32_motorola",
                 {"x", ServedType::Float32, 4, 0, 0x3004, M},
                 10 * MS,
                 {0x46, 0x40, 0x1A, 0x00}},
        // 65535 + (2^20 - 1)/4 = 327678.75 = 0x489FFFD8, then 2^20 counts as 0: 65535
        CellCase{"float32_largest",
                 {"x", ServedType::Float32, 4, 0, 0xFFFF, M},
                 ((uint64_t{1} << 20) - 1) * MS,
                 {0x48, 0x9F, 0xFF, 0xD8}},
        CellCase{"float32_wraps",
                 {"x", ServedType::Float32, 4, 0, 0xFFFF, M},
                 (uint64_t{1} << 20) * MS,
                 {0x47, 0x7F, 0xFF, 0x00}},
        // 0x3010 + 10/4 = 12306.5 = 0x40C8094000000000
        CellCase{"float64_intel",
                 {"x", ServedType::Float64, 8, 0, 0x3010, I},
                 10 * MS,
                 {0, 0, 0, 0, 0x40, 0x09, 0xC8, 0x40}}),
    [](const auto& info) { return info.param.name; });

TEST(ServedSlave, holds_content_at_the_served_addresses_only_and_gives_the_file_by_get_id_4) {
    test_support::TempDir dir("served_a2l");
    std::filesystem::create_directories(dir.path() / "parts");
    dir.write("parts/more.a2l", kIncluded);
    ServedA2l served;
    std::string why;
    ASSERT_TRUE(readServedA2l(dir.write("main.a2l", kMain), served, why)) << why;
    SlaveConfig config;
    config.a2lText = served.text;
    SlaveHarness h(I, config);
    h.memory.serve(served.cells);
    h.clock.setManual(7 * MS);
    h.expectPositive(cmd::connect());

    // SHORT_UPLOAD reads the served content at the ECU time: le32 at 0x3000, extension 2,
    // 0x3000 + 7 least significant byte first.
    EXPECT_EQ(h.answer(cmd::shortUpload(4, 0x3000, 2, I)), (Bytes{PID_RES, 0x07, 0x30, 0, 0}));
    // The same address with another extension holds nothing.
    EXPECT_EQ(h.answer(cmd::shortUpload(4, 0x3000, 0, I)), error(ERR_ACCESS_DENIED));
    // The six elements of arr read as one run of bytes: 0x4000 + 7, 0x4002 + 7, ...
    EXPECT_EQ(
        h.answer(cmd::shortUpload(12, 0x4000, 0, I)),
        (Bytes{PID_RES, 0x40, 0x07, 0x40, 0x09, 0x40, 0x0B, 0x40, 0x0D, 0x40, 0x0F, 0x40, 0x11}));
    // The simulator's own signals are gone.
    EXPECT_EQ(h.answer(cmd::shortUpload(1, SIGNAL_BASE_ADDRESS, 0, I)), error(ERR_ACCESS_DENIED));

    h.expectPositive(cmd::plain(CC_FREE_DAQ));
    h.expectPositive(cmd::allocDaq(1, I));
    h.expectPositive(cmd::allocOdt(0, 1, I));
    h.expectPositive(cmd::allocOdtEntry(0, 0, 2, I));
    h.expectPositive(cmd::setDaqPtr(0, 0, 0, I));
    h.expectPositive(cmd::writeDaq(2, 0x2000, I));  // inc_u16, from the included file
    // One byte past the end of u8 is served by no measurement.
    EXPECT_EQ(h.answer(cmd::writeDaq(1, 0x10F1, I)), error(ERR_ACCESS_DENIED));

    // GET_ID type 4: the main file's bytes, uploaded from the MTA that GET_ID sets.
    const Bytes id = h.answer(cmd::getId(4));
    ASSERT_EQ(id.size(), 8u);
    const uint32_t length = getLittleEndian32(&id[4]);
    ASSERT_EQ(length, std::string(kMain).size());
    std::string uploaded;
    while (uploaded.size() < length) {
        const auto chunk = static_cast<uint8_t>(std::min<size_t>(254, length - uploaded.size()));
        const Bytes part = h.answer(cmd::upload(chunk));
        ASSERT_EQ(part.size(), chunk + 1u);
        uploaded.append(part.begin() + 1, part.end());
    }
    EXPECT_EQ(uploaded, kMain);
}

TEST(ServedSlave, get_id_4_of_a_slave_without_a2l_text_answers_length_0) {
    SlaveHarness h(I);
    h.expectPositive(cmd::connect());
    EXPECT_EQ(h.answer(cmd::getId(4)), (Bytes{PID_RES, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace ecusim::testing
