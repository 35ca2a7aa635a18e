// The task program's A2L reader: syntax (comments, strings, unknown blocks), the fields that
// registration takes, the conversions it turns into a linear compute method, and its errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "xcp_master/a2l_reader.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/conversion.h"

namespace {

using namespace xcptask;

// Exercises everything the reader must pass over: comments holding block keywords, strings
// holding quotes, escapes and "/end", an A2ML block with braces, a vendor's IF_DATA with an EVENT
// of its own, a second EVENT block for channel 1 in a transport layer's section.
const char* const kEngineA2l = R"A2L(ASAP2_VERSION 1 71
/* A comment with /begin MEASUREMENT fake "x" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT */
/begin PROJECT engine "Engine \"test\" project"
  /begin HEADER "header // not a comment" VERSION "1.0" /end HEADER
  /begin MODULE ecu "the ECU"
    /begin A2ML
      block "IF_DATA" taggedunion if_data { "XCP" struct { int; }; };
    /end A2ML
    /begin MOD_COMMON "common" // byte order of the whole module
      ALIGNMENT_BYTE 1
      BYTE_ORDER MSB_FIRST
    /end MOD_COMMON
    /begin IF_DATA XCP
      /begin PROTOCOL_LAYER 0x0104 1000 2000 0 0 0 0 0 0xFF 0x05DC BYTE_ORDER_MSB_FIRST
      /end PROTOCOL_LAYER
      /begin DAQ DYNAMIC 0 4 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE
        IDENTIFICATION_FIELD_TYPE_REL_ODT_ABS_DAQ_BYTE GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 8
        NO_OVERLOAD_INDICATION
        /begin TIMESTAMP_SUPPORTED 1 SIZE_DWORD UNIT_1NS /end TIMESTAMP_SUPPORTED
        /begin EVENT "event_1ms" "ev1ms" 0 DAQ 0xFF 1 6 0 /end EVENT
        /begin EVENT "event_10ms" "ev10ms" 0x0001 DAQ 0xFF 10 6 0 /end EVENT
      /end DAQ
      /begin XCP_ON_UDP_IP 0x0104 5555 ADDRESS "127.0.0.1"
        /begin EVENT "overruled" "ovr" 1 DAQ 0xFF 99 6 0 /end EVENT
      /end XCP_ON_UDP_IP
    /end IF_DATA
    /begin IF_DATA CANAPE_EXT
      /begin EVENT "vendor" "v" 7 DAQ 0xFF 1 6 0 /end EVENT
    /end IF_DATA
    /begin COMPU_METHOD CM_IDENTICAL "" IDENTICAL "%6.0" "" /end COMPU_METHOD
    /begin COMPU_METHOD CM_PRESSURE "kPa" LINEAR "%6.1" "kPa"
      COEFFS_LINEAR 0.1 -50
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_RAT "linear rational" RAT_FUNC "%6.2" "degC"
      COEFFS 0 2 80 0 0 1
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_QUAD "quadratic" RAT_FUNC "%6.2" "x"
      COEFFS 1 0 0 0 0 1
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_VERB "states" TAB_VERB "%d" "" COMPU_TAB_REF tab
    /end COMPU_METHOD
    /begin MEASUREMENT rpm "engine \\ speed \"rpm\" /end MEASUREMENT" UWORD CM_IDENTICAL 0 0
        0 8000
      ECU_ADDRESS 0x80000010
      ECU_ADDRESS_EXTENSION 2
      /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0 /end DAQ_EVENT /end IF_DATA
      FORMAT "%5.0"
    /end MEASUREMENT
    /begin MEASUREMENT pressure "" UWORD CM_PRESSURE 0 0 -50 950
      ECU_ADDRESS 0x80000020 BYTE_ORDER MSB_LAST PHYS_UNIT "hPa"
    /end MEASUREMENT
    /begin MEASUREMENT temperature "" SWORD CM_RAT 0 0 -40 125 ECU_ADDRESS 0x80000030
    /end MEASUREMENT
    /begin MEASUREMENT sine "" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -250 250 ECU_ADDRESS 0x80000040
    /end MEASUREMENT
    /begin MEASUREMENT table "" UBYTE CM_IDENTICAL 0 0 0 255 MATRIX_DIM 2 3 4
      ECU_ADDRESS 0x80000050
    /end MEASUREMENT
  /end MODULE
/end PROJECT
)A2L";

// A dimension product beyond 32 bits saturates; it must not wrap around to a small array size.
TEST(A2lReader, huge_matrix_dimensions_saturate_instead_of_wrapping) {
    const A2lFile a2l = readA2lText(R"A2L(/begin PROJECT p "" /begin MODULE m ""
    /begin MEASUREMENT wide "" UBYTE NO_COMPU_METHOD 0 0 0 255 MATRIX_DIM 3 12297829382473034411
      ECU_ADDRESS 0x1000
    /end MEASUREMENT
  /end MODULE
/end PROJECT
)A2L",
                                    "wide.a2l");
    EXPECT_EQ(a2l.measurements.at("wide").arraySize, 0xFFFFFFFFu);
}

TEST(A2lReader, fixed_event_lists_in_either_form_bind_and_variable_ones_do_not) {
    const A2lFile a2l = readA2lText(R"A2L(/begin PROJECT p "" /begin MODULE m ""
    /begin MEASUREMENT tagged "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1000
      /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0x1 EVENT 3 /end DAQ_EVENT
      /end IF_DATA
    /end MEASUREMENT
    /begin MEASUREMENT nested "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1001
      /begin IF_DATA XCP
        /begin DAQ_EVENT /begin FIXED_EVENT_LIST EVENT 2 /end FIXED_EVENT_LIST /end DAQ_EVENT
      /end IF_DATA
    /end MEASUREMENT
    /begin MEASUREMENT free "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1002
      /begin IF_DATA XCP
        /begin DAQ_EVENT VARIABLE /begin AVAILABLE_EVENT_LIST EVENT 1 /end AVAILABLE_EVENT_LIST
        /end DAQ_EVENT
      /end IF_DATA
      /begin IF_DATA OTHER /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 5 /end DAQ_EVENT /end IF_DATA
    /end MEASUREMENT
  /end MODULE
/end PROJECT
)A2L",
                                    "events.a2l");
    EXPECT_EQ(a2l.measurements.at("tagged").fixedEvents, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(a2l.measurements.at("nested").fixedEvents, (std::vector<uint16_t>{2}));
    EXPECT_TRUE(a2l.measurements.at("free").fixedEvents.empty());
}

// A slave that aligns its ODT entries to more than a byte may pad its DAQ packets as far.
TEST(A2lReader, the_daq_entry_granularity_is_read_from_the_xcp_daq_block) {
    const auto granularityOf = [](const std::string& daqWords) {
        return readA2lText(
                   "/begin PROJECT p \"\" /begin MODULE m \"\"\n"
                   "/begin IF_DATA XCP /begin DAQ DYNAMIC 4 2 0 " +
                       daqWords +
                       " /end DAQ /end IF_DATA\n"
                       "/end MODULE /end PROJECT\n",
                   "granularity.a2l")
            .daqEntryGranularity;
    };
    EXPECT_EQ(granularityOf("GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE"), 1);
    EXPECT_EQ(granularityOf("GRANULARITY_ODT_ENTRY_SIZE_DAQ_DWORD"), 4);
    EXPECT_EQ(granularityOf("GRANULARITY_ODT_ENTRY_SIZE_DAQ_DLONG"), 8);
    EXPECT_EQ(granularityOf("OPTIMISATION_TYPE_DEFAULT"), 0);
}

TEST(A2lReader, reads_byte_order_measurements_conversions_and_events_past_comments_and_blocks) {
    const A2lFile a2l = readA2lText(kEngineA2l, "engine.a2l");
    EXPECT_EQ(a2l.byteOrder, A2lByteOrder::MsbFirst);
    // Four single values and the 2 x 3 x 4 elements of table.
    ASSERT_EQ(a2l.measurements.size(), 28u);
    EXPECT_EQ(a2l.measurements.count("fake"), 0u);

    const A2lMeasurement& rpm = a2l.measurements.at("rpm");
    EXPECT_EQ(rpm.longIdentifier, "engine \\ speed \"rpm\" /end MEASUREMENT");
    EXPECT_EQ(rpm.dataType, A2lDataType::UWord);
    EXPECT_EQ(rpm.conversion, "CM_IDENTICAL");
    EXPECT_EQ(rpm.lowerLimit, 0.0);
    EXPECT_EQ(rpm.upperLimit, 8000.0);
    EXPECT_EQ(rpm.ecuAddress, 0x80000010u);
    EXPECT_EQ(rpm.addressExtension, 2);
    EXPECT_FALSE(rpm.byteOrder.has_value());
    EXPECT_EQ(rpm.arraySize, 1u);
    EXPECT_EQ(rpm.line, 42);

    const A2lMeasurement& pressure = a2l.measurements.at("pressure");
    EXPECT_EQ(pressure.byteOrder, A2lByteOrder::MsbLast);
    EXPECT_EQ(pressure.physUnit, "hPa");
    EXPECT_EQ(pressure.lowerLimit, -50.0);
    EXPECT_EQ(a2l.measurements.at("temperature").dataType, A2lDataType::SWord);
    EXPECT_EQ(a2l.measurements.at("sine").dataType, A2lDataType::Float64);
    EXPECT_EQ(a2l.measurementsNamed("table").size(), 24u);
    EXPECT_EQ(a2l.measurements.at("table[1][2][3]").ecuAddress, 0x80000050u + 23u);

    EXPECT_EQ(a2l.compuMethods.at("CM_PRESSURE").type, A2lConversionType::Linear);
    EXPECT_EQ(a2l.compuMethods.at("CM_PRESSURE").coefficients, (std::vector<double>{0.1, -50}));
    EXPECT_EQ(a2l.compuMethods.at("CM_VERB").type, A2lConversionType::TabVerb);
    EXPECT_EQ(a2l.compuMethods.at("CM_VERB").tableRef, "tab");

    ASSERT_EQ(a2l.events.size(), 2u);  // the vendor's IF_DATA is not XCP's; channel 1 once
    EXPECT_EQ(a2l.events[0].name, "event_1ms");
    EXPECT_EQ(a2l.events[0].periodNs(), 1000000u);
    EXPECT_EQ(a2l.events[1].name, "event_10ms");
    EXPECT_EQ(a2l.events[1].channel, 1);
    EXPECT_EQ(a2l.events[1].periodNs(), 10000000u);
    ASSERT_NE(a2l.findEvent("ev10ms"), nullptr);
    EXPECT_EQ(a2l.findEvent("ev10ms")->channel, 1);
    EXPECT_EQ(a2l.findEvent("overruled"), nullptr);
    EXPECT_TRUE(a2l.warnings.empty());
}

TEST(A2lReader, byte_order_defaults_to_msb_last_and_accepts_the_endian_keywords) {
    const std::string head = "/begin PROJECT p \"\" /begin MODULE m \"\"";
    const std::string tail = " /end MODULE /end PROJECT";
    EXPECT_EQ(readA2lText(head + tail, "a.a2l").byteOrder, A2lByteOrder::MsbLast);
    EXPECT_EQ(
        readA2lText(head + " /begin MOD_COMMON \"\" BYTE_ORDER BIG_ENDIAN /end MOD_COMMON" + tail,
                    "a.a2l")
            .byteOrder,
        A2lByteOrder::MsbFirst);
}

TEST(A2lReader, string_escapes_and_doubled_quotes) {
    const A2lBlock top = parseA2lText(
        "\"a\\\"b\" \"c\"\"d\" \"\" \"tab\\there\" \"keep\\q\" \"two\nlines\" after", "s.a2l");
    const std::vector<const A2lToken*> t = top.tokens();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0]->text, "a\"b");
    EXPECT_EQ(t[1]->text, "c\"d");
    EXPECT_EQ(t[2]->text, "");
    EXPECT_EQ(t[2]->kind, A2lToken::Kind::String);
    EXPECT_EQ(t[3]->text, "tab\there");
    EXPECT_EQ(t[4]->text, "keep\\q");
    EXPECT_EQ(t[5]->text, "two\nlines");
    EXPECT_EQ(t[6]->text, "after");
    EXPECT_EQ(t[6]->line, 2);
}

TEST(A2lReader, a_second_module_is_passed_over_with_a_warning) {
    const A2lFile a2l = readA2lText(
        "/begin PROJECT p \"\"\n/begin MODULE a \"\" /end MODULE\n"
        "/begin MODULE b \"\"\n/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 0 1\n"
        "/end MEASUREMENT /end MODULE /end PROJECT",
        "two.a2l");
    EXPECT_TRUE(a2l.measurements.empty());
    ASSERT_EQ(a2l.warnings.size(), 1u);
    EXPECT_EQ(a2l.warnings[0],
              "two.a2l:3: a further MODULE is passed over; only the first one is read");
}

struct ErrorCase {
    const char* what;
    const char* text;
    const char* message;
};

class A2lErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(A2lErrors, name_the_file_and_the_line) {
    try {
        readA2lText(GetParam().text, "bad.a2l");
        FAIL() << "no error for " << GetParam().what;
    } catch (const A2lError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

#define MODULE_START "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n"
#define MODULE_END "\n/end MODULE\n/end PROJECT\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, A2lErrors,
    ::testing::Values(
        ErrorCase{"unterminated string", MODULE_START "\n/begin MEASUREMENT x \"open\n" MODULE_END,
                  "bad.a2l:4: string is never closed"},
        ErrorCase{"unterminated comment", MODULE_START "/* comment\n\n" MODULE_END,
                  "bad.a2l:3: comment /* is never closed"},
        ErrorCase{"end of another block",
                  MODULE_START "/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 0 1\n"
                               "/end COMPU_METHOD" MODULE_END,
                  "bad.a2l:4: /end COMPU_METHOD does not close /begin MEASUREMENT of line 3"},
        ErrorCase{"missing end", "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n/end PROJECT",
                  "bad.a2l:3: /end PROJECT does not close /begin MODULE of line 2"},
        ErrorCase{"end of file inside a block", MODULE_START "/begin IF_DATA XCP\n",
                  "bad.a2l:3: /begin IF_DATA has no /end before the end of the file"},
        ErrorCase{"end without begin", "\n/end MODULE", "bad.a2l:2: /end MODULE without /begin"},
        ErrorCase{"begin without keyword", MODULE_START "/begin \"x\"" MODULE_END,
                  "bad.a2l:3: /begin is not followed by a keyword"},
        ErrorCase{"limit that is no number",
                  MODULE_START "/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0\n0 lots\n"
                               "/end MEASUREMENT" MODULE_END,
                  "bad.a2l:4: MEASUREMENT: upper limit is not a number: lots"},
        ErrorCase{"long identifier without quotes",
                  MODULE_START "/begin MEASUREMENT x long UBYTE NO_COMPU_METHOD 0 0 0 1\n"
                               "/end MEASUREMENT" MODULE_END,
                  "bad.a2l:3: MEASUREMENT: long identifier must be a string in double quotes, "
                  "not long"},
        ErrorCase{"too few fields",
                  MODULE_START "/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 0\n"
                               "/end MEASUREMENT" MODULE_END,
                  "bad.a2l:3: MEASUREMENT ends before its upper limit"},
        ErrorCase{"address out of range",
                  MODULE_START "/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 0 1\n"
                               "ECU_ADDRESS 0x100000000 /end MEASUREMENT" MODULE_END,
                  "bad.a2l:4: MEASUREMENT: ECU_ADDRESS is not an integer from 0 to 4294967295: "
                  "0x100000000"},
        ErrorCase{"unknown byte order",
                  MODULE_START
                  "/begin MOD_COMMON \"\" BYTE_ORDER MIDDLE /end MOD_COMMON" MODULE_END,
                  "bad.a2l:3: MOD_COMMON: byte order MIDDLE is not MSB_FIRST, MSB_LAST, "
                  "BIG_ENDIAN or LITTLE_ENDIAN"},
        ErrorCase{"event with a short field",
                  MODULE_START "/begin IF_DATA XCP /begin EVENT \"e\" \"e\" 0 DAQ 255 1\n"
                               "/end EVENT /end IF_DATA" MODULE_END,
                  "bad.a2l:3: EVENT ends before its time unit"},
        ErrorCase{"no project", "/begin MODULE m \"\" /end MODULE",
                  "bad.a2l:1: no /begin PROJECT ... /begin MODULE found"},
        ErrorCase{"nesting too deep",
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a /begin a /begin a /begin a /begin a /begin a /begin a /begin a "
                  "/begin a",
                  "bad.a2l:1: blocks nested deeper than 64"}),
    // Each case is named by what it shows, its blanks and signs made underscores.
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(A2lReader, a_file_that_cannot_be_opened_is_named) {
    try {
        readA2lFile("/nonexistent/engine.a2l");
        FAIL();
    } catch (const A2lError& e) {
        EXPECT_STREQ(e.what(),
                     "/nonexistent/engine.a2l:0: cannot be opened: No such file or directory");
    }
}

TEST(A2lReader, reads_a_file_from_disk) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("a2l_reader_test_" + std::to_string(getpid()) + ".a2l");
    {
        std::ofstream out(path);
        out << kEngineA2l;
    }
    const A2lFile a2l = readA2lFile(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(a2l.path, path.string());
    EXPECT_EQ(a2l.measurements.size(), 28u);
}

struct ConversionCase {
    const char* measurement;
    ConversionKind kind;
    double factor;
    double offset;
    double minimum;
    double maximum;
    const char* unit;
    bool warns;
};

TEST(A2lConversion, compute_methods_from_conversion_and_limits) {
    const std::string extra = R"(
    /begin MEASUREMENT verb "" UBYTE CM_VERB 0 0 0 3 /end MEASUREMENT
    /begin MEASUREMENT quad "" SWORD CM_QUAD 0 0 -10 10 /end MEASUREMENT
    /begin MEASUREMENT lost "" ULONG CM_MISSING 0 0 0 1 /end MEASUREMENT
    /begin MEASUREMENT upside "" UBYTE CM_PRESSURE 0 0 10 0 /end MEASUREMENT
    /end MODULE)";
    std::string text = kEngineA2l;
    text.replace(text.find("/end MODULE"), std::string("/end MODULE").size(), extra);
    const A2lFile a2l = readA2lText(text, "engine.a2l");

    const ConversionCase cases[] = {
        {"rpm", ConversionKind::Identical, 1.0, 0.0, 0.0, 8000.0, "", false},
        {"pressure", ConversionKind::Linear, 0.1, -50.0, -50.0, 950.0, "hPa", false},
        // raw = 2 p + 80, so p = 0.5 raw - 40
        {"temperature", ConversionKind::RatFuncLinear, 0.5, -40.0, -40.0, 125.0, "degC", false},
        {"sine", ConversionKind::Identical, 1.0, 0.0, -250.0, 250.0, "", false},
        {"verb", ConversionKind::Raw, 1.0, 0.0, 0.0, 255.0, "", true},
        // computed by the task program: the library passes the raw value on
        {"quad", ConversionKind::Raw, 1.0, 0.0, -32768.0, 32767.0, "x", false},
        {"lost", ConversionKind::Raw, 1.0, 0.0, 0.0, 4294967295.0, "", true},
        // 0.1 raw - 50 over 0..255
        {"upside", ConversionKind::Linear, 0.1, -50.0, -50.0, 0.1 * 255 - 50, "kPa", true},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.measurement);
        const ComputeMethod m = resolveComputeMethod(a2l, a2l.measurements.at(c.measurement));
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_DOUBLE_EQ(m.factor, c.factor);
        EXPECT_DOUBLE_EQ(m.offset, c.offset);
        EXPECT_DOUBLE_EQ(m.minimum, c.minimum);
        EXPECT_DOUBLE_EQ(m.maximum, c.maximum);
        EXPECT_EQ(m.unit, c.unit);
        EXPECT_EQ(!m.warning.empty(), c.warns) << m.warning;
    }
    EXPECT_EQ(resolveComputeMethod(a2l, a2l.measurements.at("verb")).warning,
              "measurement verb: TAB_VERB conversion CM_VERB names no COMPU_VTAB or "
              "COMPU_VTAB_RANGE (COMPU_TAB_REF tab); the raw value is used, bounded by its data "
              "type");
    const ComputeMethod quad = resolveComputeMethod(a2l, a2l.measurements.at("quad"));
    ASSERT_TRUE(quad.task);
    EXPECT_EQ(quad.task->kind, TaskConversion::Kind::RatFunc);
    EXPECT_EQ(quad.format, "%6.2");
}

}  // namespace
