// Every COMPU_METHOD kind from A2L text to the physical value and text of a raw value, the
// values worked by hand from the conversions' definitions: RAT_FUNC gives the raw value as a
// function of the physical one, and the tables are looked at below their first entry, on an
// entry, between two, above the last, with and without a default, and where ranges touch.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/case_name.h"
#include "xcp_master/a2l_reader.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/conversion.h"
#include "xcp_master/conversion_record.h"

namespace {

using namespace xcptask;

const char* const kConversionsA2l = R"A2L(ASAP2_VERSION 1 71
/begin PROJECT p ""
  /begin MODULE m ""
    /begin COMPU_METHOD CM_SQUARE "raw = p^2" RAT_FUNC "%8.4" "m"
      COEFFS 1 0 0 0 0 1
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_HYPERBOLA "raw = (2p + 3) / (p + 1)" RAT_FUNC "%8.4" ""
      COEFFS 0 2 3 0 1 1
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_LINE "raw = (4p + 8) / 2" RAT_FUNC "%8.4" ""
      COEFFS 0 4 8 0 0 2
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_NO_ROOT "raw = p^2 + 1" RAT_FUNC "%8.4" ""
      COEFFS 1 0 1 0 0 1
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_INTP "" TAB_INTP "%6.1" "Nm" COMPU_TAB_REF T_NUM /end COMPU_METHOD
    /begin COMPU_METHOD CM_INTP_DEF "" TAB_INTP "%6.1" "" COMPU_TAB_REF T_NUM_DEF /end COMPU_METHOD
    /begin COMPU_METHOD CM_NOINTP "" TAB_NOINTP "%6.1" "" COMPU_TAB_REF T_NO /end COMPU_METHOD
    /begin COMPU_METHOD CM_NOINTP_DEF "" TAB_NOINTP "%6.1" "" COMPU_TAB_REF T_NO_DEF
    /end COMPU_METHOD
    /begin COMPU_TAB T_NUM "written out of order" TAB_INTP 3 20 400 0 0 10 100 /end COMPU_TAB
    /begin COMPU_TAB T_NUM_DEF "" TAB_INTP 3 0 0 10 100 20 400 DEFAULT_VALUE_NUMERIC -1
    /end COMPU_TAB
    /begin COMPU_TAB T_NO "" TAB_NOINTP 3 0 0 10 100 20 400 /end COMPU_TAB
    /begin COMPU_TAB T_NO_DEF "" TAB_NOINTP 3 0 0 10 100 20 400
      DEFAULT_VALUE_NUMERIC -1
    /end COMPU_TAB
    /begin COMPU_METHOD CM_STATE "" TAB_VERB "%4.0" "" COMPU_TAB_REF V_STATE /end COMPU_METHOD
    /begin COMPU_METHOD CM_STATE_BARE "" TAB_VERB "%4.0" "" COMPU_TAB_REF V_BARE /end COMPU_METHOD
    /begin COMPU_VTAB V_STATE "" TAB_VERB 3
      0 "off" 1 "on" 2 "fault, \"hard\""
      DEFAULT_VALUE "unknown"
    /end COMPU_VTAB
    /begin COMPU_VTAB V_BARE "" TAB_VERB 2 0 "off" 1 "on" /end COMPU_VTAB
    /begin COMPU_METHOD CM_BAND "" TAB_VERB "%4.0" "" COMPU_TAB_REF R_BAND /end COMPU_METHOD
    /begin COMPU_VTAB_RANGE R_BAND "ranges that touch at 19" 3
      0 9 "low" 10 19 "middle" 19 30 "high"
      DEFAULT_VALUE "outside"
    /end COMPU_VTAB_RANGE
    /begin COMPU_METHOD CM_FBAND "" TAB_VERB "%4.1" "" COMPU_TAB_REF R_FBAND /end COMPU_METHOD
    /begin COMPU_VTAB_RANGE R_FBAND "" 2 0 10 "a" 10 20 "b" /end COMPU_VTAB_RANGE
    /begin COMPU_METHOD CM_FORM "" FORM "%8.2" "V"
      /begin FORMULA "X1 * 2 + 1" /end FORMULA
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_ROOT "" FORM "%8.2" ""
      /begin FORMULA "sqrt(X1) - 0x10 / 4" FORMULA_INV "(X1 + 4)^2" /end FORMULA
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_BAD_FORM "" FORM "%8.2" ""
      /begin FORMULA
        "X1 + * 2"
      /end FORMULA
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_HALF_STATUS "" LINEAR "%5.1" "bar"
      COEFFS_LINEAR 0.5 0
      STATUS_STRING_REF V_STATUS
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_INTP_STATUS "" TAB_INTP "%6.1" "" COMPU_TAB_REF T_NUM
      STATUS_STRING_REF V_STATUS
    /end COMPU_METHOD
    /begin COMPU_VTAB V_STATUS "" TAB_VERB 1 255 "sensor fault" DEFAULT_VALUE "not shown"
    /end COMPU_VTAB
    /begin MEASUREMENT square_pos "" UWORD CM_SQUARE 0 0 0 100 /end MEASUREMENT
    /begin MEASUREMENT square_neg "" UWORD CM_SQUARE 0 0 -100 0 /end MEASUREMENT
    /begin MEASUREMENT hyperbola "" SWORD CM_HYPERBOLA 0 0 -10 10 /end MEASUREMENT
    /begin MEASUREMENT line "" UBYTE CM_LINE 0 0 -2 125.5 /end MEASUREMENT
    /begin MEASUREMENT no_root "" UBYTE CM_NO_ROOT 0 0 -10 10 /end MEASUREMENT
    /begin MEASUREMENT torque "" SWORD CM_INTP 0 0 0 400 /end MEASUREMENT
    /begin MEASUREMENT torque_def "" SWORD CM_INTP_DEF 0 0 0 400 /end MEASUREMENT
    /begin MEASUREMENT step "" SWORD CM_NOINTP 0 0 0 400 /end MEASUREMENT
    /begin MEASUREMENT step_def "" SWORD CM_NOINTP_DEF 0 0 0 400 /end MEASUREMENT
    /begin MEASUREMENT state "" UBYTE CM_STATE 0 0 0 3 FORMAT "%2.0" /end MEASUREMENT
    /begin MEASUREMENT state_bare "" UBYTE CM_STATE_BARE 0 0 0 3 /end MEASUREMENT
    /begin MEASUREMENT band "" SWORD CM_BAND 0 0 0 30 /end MEASUREMENT
    /begin MEASUREMENT fband "" FLOAT32_IEEE CM_FBAND 0 0 0 20 /end MEASUREMENT
    /begin MEASUREMENT volts "" UBYTE CM_FORM 0 0 0 511 /end MEASUREMENT
    /begin MEASUREMENT root "" UWORD CM_ROOT 0 0 -4 252 /end MEASUREMENT
    /begin MEASUREMENT bad_form "" UWORD CM_BAD_FORM 0 0 0 1 /end MEASUREMENT
    /begin MEASUREMENT pressure "" UBYTE CM_HALF_STATUS 0 0 0 127.5 /end MEASUREMENT
    /begin MEASUREMENT torque_status "" UBYTE CM_INTP_STATUS 0 0 0 400 /end MEASUREMENT
  /end MODULE
/end PROJECT
)A2L";

const A2lFile& conversionsFile() {
    static const A2lFile a2l = readA2lText(kConversionsA2l, "conv.a2l");
    return a2l;
}

ComputeMethod methodOf(const std::string& measurement) {
    const A2lFile& a2l = conversionsFile();
    return resolveComputeMethod(a2l, a2l.measurements.at(measurement));
}

struct ValueCase {
    const char* measurement;
    double raw;
    double physical;   // NaN: no physical value
    const char* text;  // null: written as its number
    const char* what;
};

std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
    return out << c.measurement << " raw " << c.raw << " (" << c.what << ")";
}

class TaskConversionValue : public ::testing::TestWithParam<ValueCase> {};

// The physical value and text as the task program computes them from the raw value.
TEST_P(TaskConversionValue, gives_the_value_worked_by_hand) {
    const ValueCase& c = GetParam();
    const ComputeMethod method = methodOf(c.measurement);
    ASSERT_TRUE(method.task) << method.warning;
    EXPECT_EQ(method.warning, "");
    const TaskConversion& task = *method.task;
    if (task.kind != TaskConversion::Kind::Library) {
        // The library passes the raw value on, bounded by nothing narrower than its data type.
        EXPECT_EQ(method.kind, ConversionKind::Raw);
        EXPECT_EQ(method.factor, 1.0);
        EXPECT_EQ(method.offset, 0.0);
        const double physical = task.physical(c.raw);
        if (std::isnan(c.physical)) {
            EXPECT_TRUE(std::isnan(physical)) << physical;
        } else {
            EXPECT_DOUBLE_EQ(physical, c.physical);
        }
    } else {
        EXPECT_DOUBLE_EQ(c.raw * method.factor + method.offset, c.physical);
    }
    const std::string* text = task.text(c.raw);
    if (c.text == nullptr) {
        EXPECT_EQ(text, nullptr) << *text;
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, c.text);
    }
}

const double kNone = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    EveryKind, TaskConversionValue,
    ::testing::Values(
        // raw = p^2: the root on the side of the limits
        ValueCase{"square_pos", 25, 5, nullptr, "positive branch"},
        ValueCase{"square_neg", 25, -5, nullptr, "negative branch"},
        ValueCase{"square_pos", 0, 0, nullptr, "double root"},
        ValueCase{"square_pos", 2, std::sqrt(2.0), nullptr, "irrational root"},
        // raw = (2p + 3) / (p + 1): p = (raw - 3) / (2 - raw)
        ValueCase{"hyperbola", 1, -2, nullptr, "(2 * -2 + 3) / (-2 + 1) = 1"},
        ValueCase{"hyperbola", 4, -0.5, nullptr, "(2 * -0.5 + 3) / (-0.5 + 1) = 4"},
        ValueCase{"hyperbola", 3, 0, nullptr, "3 / 1 = 3"},
        ValueCase{"hyperbola", 2, kNone, nullptr, "2 is the asymptote"},
        ValueCase{"no_root", 0, kNone, nullptr, "p^2 + 1 is never 0"},
        ValueCase{"no_root", 5, -2, nullptr, "both roots within: the lower"},
        // COMPU_TAB 0 -> 0, 10 -> 100, 20 -> 400, interpolated
        ValueCase{"torque", -5, 0, nullptr, "below the first: the first"},
        ValueCase{"torque", 0, 0, nullptr, "on the first"},
        ValueCase{"torque", 5, 50, nullptr, "between"},
        ValueCase{"torque", 10, 100, nullptr, "on a breakpoint"},
        ValueCase{"torque", 15, 250, nullptr, "between, second segment"},
        ValueCase{"torque", 20, 400, nullptr, "on the last"},
        ValueCase{"torque", 25, 400, nullptr, "above the last: the last"},
        ValueCase{"torque_def", -5, -1, nullptr, "below the first: the default"},
        ValueCase{"torque_def", 5, 50, nullptr, "between, a default given"},
        ValueCase{"torque_def", 25, -1, nullptr, "above the last: the default"},
        // the same table, not interpolated: the nearest entry, the lower one on a tie
        ValueCase{"step", -5, 0, nullptr, "below the first"},
        ValueCase{"step", 10, 100, nullptr, "on an entry"},
        ValueCase{"step", 12, 100, nullptr, "nearer the lower"},
        ValueCase{"step", 16, 400, nullptr, "nearer the upper"},
        ValueCase{"step", 15, 100, nullptr, "half way"},
        ValueCase{"step", 25, 400, nullptr, "above the last"},
        ValueCase{"step_def", 10, 100, nullptr, "on an entry, a default given"},
        ValueCase{"step_def", 12, -1, nullptr, "no entry: the default"},
        ValueCase{"step_def", -5, -1, nullptr, "below the first: the default"},
        ValueCase{"step_def", 25, -1, nullptr, "above the last: the default"},
        // COMPU_VTAB: the physical value is the raw one
        ValueCase{"state", 0, 0, "off", "first text"},
        ValueCase{"state", 2, 2, "fault, \"hard\"", "text with a comma and quotes"},
        ValueCase{"state", 3, 3, "unknown", "no text: DEFAULT_VALUE"},
        ValueCase{"state_bare", 1, 1, "on", "text"},
        ValueCase{"state_bare", 7, 7, nullptr, "neither a text nor a default"},
        // COMPU_VTAB_RANGE of an integer type: both ends belong to a range, the first counts
        ValueCase{"band", 0, 0, "low", "lower end"}, ValueCase{"band", 9, 9, "low", "upper end"},
        ValueCase{"band", 10, 10, "middle", "next range"},
        ValueCase{"band", 19, 19, "middle", "where two ranges touch"},
        ValueCase{"band", 20, 20, "high", "last range"},
        ValueCase{"band", 30, 30, "high", "upper end of the last"},
        ValueCase{"band", 31, 31, "outside", "above every range: the default"},
        ValueCase{"band", -1, -1, "outside", "below every range: the default"},
        // of a floating-point type: a range holds its lower end, not its upper one
        ValueCase{"fband", 9.5, 9.5, "a", "inside"},
        ValueCase{"fband", 10, 10, "b", "where two ranges touch"},
        ValueCase{"fband", 20, 20, nullptr, "the upper end of the last"},
        // FORM
        ValueCase{"volts", 3, 7, nullptr, "X1 * 2 + 1"},
        ValueCase{"volts", 255, 511, nullptr, "X1 * 2 + 1 at the top"},
        ValueCase{"root", 16, 0, nullptr, "sqrt(16) - 16 / 4"},
        ValueCase{"root", 0, -4, nullptr, "sqrt(0) - 16 / 4"},
        // STATUS_STRING_REF: its text where it has one (its default is not taken), else the
        // number of the conversion beside it
        ValueCase{"pressure", 10, 5, nullptr, "linear, no status"},
        ValueCase{"pressure", 255, 127.5, "sensor fault", "linear, a status"},
        ValueCase{"torque_status", 5, 50, nullptr, "table, no status"},
        ValueCase{"torque_status", 255, 400, "sensor fault", "table, a status"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        return test_support::caseName(std::string(info.param.measurement) + " " + info.param.what,
                                      100);
    });

TEST(Conversion, a_rat_func_that_is_a_straight_line_stays_with_the_library) {
    // raw = (4p + 8) / 2, so p = 0.5 raw - 2: raw 10 is p 3.
    const ComputeMethod line = methodOf("line");
    EXPECT_EQ(line.kind, ConversionKind::RatFuncLinear);
    EXPECT_FALSE(line.task);
    EXPECT_DOUBLE_EQ(10 * line.factor + line.offset, 3.0);
    EXPECT_EQ(line.minimum, -2.0);
    EXPECT_EQ(line.maximum, 125.5);
}

TEST(Conversion, units_and_formats_come_from_the_measurement_before_the_method) {
    EXPECT_EQ(methodOf("torque").unit, "Nm");
    EXPECT_EQ(methodOf("torque").format, "%6.1");
    EXPECT_EQ(methodOf("state").format, "%2.0");  // the measurement's FORMAT
    EXPECT_EQ(methodOf("volts").unit, "V");
    EXPECT_EQ(methodOf("pressure").unit, "bar");
    EXPECT_EQ(methodOf("pressure").kind, ConversionKind::Linear);
}

TEST(Conversion, a_formula_that_does_not_compile_is_named_with_its_file_and_line) {
    const ComputeMethod bad = methodOf("bad_form");
    EXPECT_EQ(bad.kind, ConversionKind::Raw);
    EXPECT_FALSE(bad.task);
    // The FORMULA block begins on line 49 of the text.
    EXPECT_EQ(bad.warning,
              "conv.a2l:49: FORMULA of COMPU_METHOD CM_BAD_FORM \"X1 + * 2\": column 6: "
              "unexpected '*' where a value is expected; measurement bad_form gets its raw "
              "value, bounded by its data type");
}

struct MissingCase {
    const char* name;
    const char* a2l;
    const char* warning;
};

class ConversionRefusal : public ::testing::TestWithParam<MissingCase> {};

// A conversion that cannot be computed leaves the raw value, saying why.
TEST_P(ConversionRefusal, leaves_the_raw_value_with_a_warning) {
    const std::string text = std::string("/begin PROJECT p \"\" /begin MODULE m \"\"\n") +
                             GetParam().a2l +
                             "\n/begin MEASUREMENT x \"\" UBYTE CM 0 0 0 255 /end MEASUREMENT\n"
                             "/end MODULE /end PROJECT\n";
    const A2lFile a2l = readA2lText(text, "t.a2l");
    const ComputeMethod method = resolveComputeMethod(a2l, a2l.measurements.at("x"));
    EXPECT_EQ(method.kind, ConversionKind::Raw);
    EXPECT_FALSE(method.task);
    EXPECT_EQ(method.warning, GetParam().warning);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionRefusal,
    ::testing::Values(
        MissingCase{"tab_intp_without_its_table",
                    "/begin COMPU_METHOD CM \"\" TAB_INTP \"%4.1\" \"\" COMPU_TAB_REF T "
                    "/end COMPU_METHOD",
                    "measurement x: TAB_INTP conversion CM names no COMPU_TAB (COMPU_TAB_REF T); "
                    "the raw value is used, bounded by its data type"},
        MissingCase{"tab_nointp_naming_a_verbal_table",
                    "/begin COMPU_METHOD CM \"\" TAB_NOINTP \"%4.1\" \"\" COMPU_TAB_REF T "
                    "/end COMPU_METHOD /begin COMPU_VTAB T \"\" TAB_VERB 1 0 \"a\" /end COMPU_VTAB",
                    "measurement x: TAB_NOINTP conversion CM names no COMPU_TAB (COMPU_TAB_REF "
                    "T); the raw value is used, bounded by its data type"},
        MissingCase{"tab_intp_with_an_empty_table",
                    "/begin COMPU_METHOD CM \"\" TAB_INTP \"%4.1\" \"\" COMPU_TAB_REF T "
                    "/end COMPU_METHOD /begin COMPU_TAB T \"\" TAB_INTP 0 /end COMPU_TAB",
                    "measurement x: TAB_INTP conversion CM has an empty COMPU_TAB T; the raw "
                    "value is used, bounded by its data type"},
        MissingCase{"tab_verb_naming_a_numeric_table",
                    "/begin COMPU_METHOD CM \"\" TAB_VERB \"%4.1\" \"\" COMPU_TAB_REF T "
                    "/end COMPU_METHOD /begin COMPU_TAB T \"\" TAB_INTP 1 0 0 /end COMPU_TAB",
                    "measurement x: TAB_VERB conversion CM names no COMPU_VTAB or "
                    "COMPU_VTAB_RANGE (COMPU_TAB_REF T); the raw value is used, bounded by its "
                    "data type"},
        MissingCase{"form_without_formula",
                    "/begin COMPU_METHOD CM \"\" FORM \"%4.1\" \"\" /end COMPU_METHOD",
                    "measurement x: FORM conversion CM has no FORMULA; the raw value is used, "
                    "bounded by its data type"},
        MissingCase{"rat_func_of_no_physical_value",
                    "/begin COMPU_METHOD CM \"\" RAT_FUNC \"%4.1\" \"\" COEFFS 0 0 5 0 0 1 "
                    "/end COMPU_METHOD",
                    "measurement x: RAT_FUNC conversion CM gives the same raw value for every "
                    "physical one; the raw value is used, bounded by its data type"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST(Conversion, a_status_string_ref_that_names_no_verbal_table_is_said) {
    const std::string text =
        "/begin PROJECT p \"\" /begin MODULE m \"\"\n"
        "/begin COMPU_METHOD CM \"\" IDENTICAL \"%4.1\" \"\" STATUS_STRING_REF S /end "
        "COMPU_METHOD\n"
        "/begin MEASUREMENT x \"\" UBYTE CM 0 0 0 255 /end MEASUREMENT\n"
        "/end MODULE /end PROJECT\n";
    const A2lFile a2l = readA2lText(text, "t.a2l");
    const ComputeMethod method = resolveComputeMethod(a2l, a2l.measurements.at("x"));
    EXPECT_EQ(method.kind, ConversionKind::Identical);
    EXPECT_FALSE(method.task);
    EXPECT_EQ(method.warning,
              "measurement x: STATUS_STRING_REF S of CM names no COMPU_VTAB or COMPU_VTAB_RANGE; "
              "its values show as numbers");
}

TEST(Conversion, the_tables_are_read_as_written) {
    const A2lFile& a2l = conversionsFile();
    const A2lCompuTable& range = a2l.compuTables.at("R_BAND");
    EXPECT_EQ(range.kind, A2lCompuTable::Kind::VerbalRange);
    ASSERT_EQ(range.texts.size(), 3u);
    EXPECT_EQ(range.texts[2].min, 19.0);
    EXPECT_EQ(range.texts[2].max, 30.0);
    EXPECT_EQ(range.texts[2].text, "high");
    EXPECT_EQ(range.defaultText, "outside");
    const A2lCompuTable& numeric = a2l.compuTables.at("T_NUM_DEF");
    EXPECT_EQ(numeric.kind, A2lCompuTable::Kind::Numeric);
    EXPECT_EQ(numeric.typeKeyword, "TAB_INTP");
    EXPECT_EQ(numeric.pairs.size(), 3u);
    EXPECT_EQ(numeric.defaultNumber, -1.0);
    EXPECT_EQ(a2l.compuMethods.at("CM_ROOT").formula, "sqrt(X1) - 0x10 / 4");
    EXPECT_EQ(a2l.compuMethods.at("CM_HALF_STATUS").statusStringRef, "V_STATUS");
    EXPECT_EQ(a2l.measurements.at("state").format, "%2.0");
}

TEST(Conversion, a_table_whose_pairs_run_out_is_passed_over_with_its_line) {
    const std::string text =
        "/begin PROJECT p \"\" /begin MODULE m \"\"\n"
        "/begin COMPU_VTAB V \"\" TAB_VERB 3 0 \"a\" 1 \"b\"\n"
        "/end COMPU_VTAB\n"
        "/begin COMPU_METHOD CM \"\" TAB_VERB \"%4.1\" \"\" COMPU_TAB_REF V /end COMPU_METHOD\n"
        "/begin MEASUREMENT x \"\" UBYTE CM 0 0 0 255 /end MEASUREMENT\n"
        "/end MODULE /end PROJECT\n";
    const A2lFile a2l = readA2lText(text, "t.a2l");
    EXPECT_EQ(a2l.compuTables.count("V"), 0u);
    EXPECT_EQ(a2l.warnings,
              std::vector<std::string>{
                  "t.a2l:2: COMPU_VTAB ends before its InVal; the table is passed over"});
    // The measurement is still measured, as its raw value.
    const ComputeMethod method = resolveComputeMethod(a2l, a2l.measurements.at("x"));
    EXPECT_EQ(method.kind, ConversionKind::Raw);
    EXPECT_NE(method.warning.find("names no COMPU_VTAB"), std::string::npos) << method.warning;
}

// What the measurement list of a recording carries gives the same values and texts again.
TEST(ConversionRecord, every_kind_reads_back_as_it_was_written) {
    const char* const names[] = {"square_neg", "hyperbola", "torque_def",   "step",
                                 "state",      "band",      "fband",        "volts",
                                 "root",       "pressure",  "torque_status"};
    const double raws[] = {-7, -1, 0, 1, 2, 3, 4.5, 9, 10, 12, 15, 16, 19, 20, 25, 31, 255};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const ComputeMethod method = methodOf(name);
        ASSERT_TRUE(method.task);
        const std::string lines = conversionRecordLines(name, *method.task);
        std::map<std::string, TaskConversion> read;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            ASSERT_TRUE(isConversionRecordLine(line)) << line;
            std::string error;
            ASSERT_TRUE(readConversionRecordLine(line, read, error)) << line << ": " << error;
        }
        ASSERT_EQ(read.count(name), 1u) << lines;
        const TaskConversion& again = read.at(name);
        EXPECT_EQ(conversionRecordLines(name, again), lines);
        for (double raw : raws) {
            const TaskConversion& first = *method.task;
            if (first.kind != TaskConversion::Kind::Library) {
                const double a = first.physical(raw);
                const double b = again.physical(raw);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << raw;
            }
            const std::string* ta = first.text(raw);
            const std::string* tb = again.text(raw);
            ASSERT_EQ(ta == nullptr, tb == nullptr) << raw;
            if (ta != nullptr) {
                EXPECT_EQ(*ta, *tb);
            }
        }
    }
}

TEST(ConversionRecord, texts_keep_blanks_hashes_and_line_ends) {
    TaskConversion c;
    c.kind = TaskConversion::Kind::TabVerb;
    c.texts = {{0, 0, " two  blanks # and a hash "}, {1, 1, "line\nend\\back\rslash\ttab"}};
    c.defaultText = "";
    const std::string lines = conversionRecordLines("v", c);
    std::map<std::string, TaskConversion> read;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::string error;
        ASSERT_TRUE(readConversionRecordLine(line, read, error)) << error;
    }
    EXPECT_EQ(*read.at("v").text(0), " two  blanks # and a hash ");
    EXPECT_EQ(*read.at("v").text(1), "line\nend\\back\rslash\ttab");
    EXPECT_EQ(lines.find('\t'), std::string::npos) << "a tab is written escaped";
    EXPECT_EQ(*read.at("v").text(2), "");
}

TEST(ConversionRecord, lines_that_say_nothing_sound_are_refused) {
    const char* const bad[] = {
        "conversion",
        "conversion x wobble integer",
        "conversion x form integer X1 +",
        "conversion x rat_func integer 1 0 0",
        "conversion_pair y 1 2",
    };
    for (const char* line : bad) {
        std::map<std::string, TaskConversion> read;
        std::string error;
        EXPECT_FALSE(readConversionRecordLine(line, read, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

}  // namespace
