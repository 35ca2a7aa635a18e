// Values of conversions that the task program computes, from a host variable write to the CSV
// line and the live table: texts quoted where CSV needs it, whole numbers whole, a verbal value
// without a text as its number, and numbers shown with the A2L's FORMAT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tools/outputs/live_display.h"
#include "tools/outputs/value_recorder.h"
#include "tools/outputs/value_text.h"
#include "tools/outputs/web_publisher.h"
#include "xcp_master/a2l_reader.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"

namespace {

using namespace xcptask;
namespace fs = std::filesystem;

struct FormatCase {
    const char* format;
    std::optional<DisplayFormat> parsed;
};

class DisplayFormatText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DisplayFormatText, is_read_as_width_and_digits) {
    const std::optional<DisplayFormat> f = parseDisplayFormat(GetParam().format);
    ASSERT_EQ(f.has_value(), GetParam().parsed.has_value());
    if (f) {
        EXPECT_EQ(f->width, GetParam().parsed->width);
        EXPECT_EQ(f->digits, GetParam().parsed->digits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayFormatText,
    ::testing::Values(
        FormatCase{"%8.3", DisplayFormat{8, 3}}, FormatCase{"%16.6", DisplayFormat{16, 6}},
        FormatCase{" %5.0 ", DisplayFormat{5, 0}}, FormatCase{"%4", DisplayFormat{4, -1}},
        FormatCase{"%.2", DisplayFormat{0, 2}}, FormatCase{"%99.30", DisplayFormat{40, 17}},
        FormatCase{"", std::nullopt}, FormatCase{"%", std::nullopt}, FormatCase{"%d", std::nullopt},
        FormatCase{"%8.", std::nullopt}, FormatCase{"8.3", std::nullopt},
        FormatCase{"%8.3f", std::nullopt}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        return test_support::caseName(info.param.format);
    });

struct ShownCase {
    const char* text;
    double physical;
    bool whole;
    const char* format;
    const char* plain;
    const char* shown;
};

class DisplayedValue : public ::testing::TestWithParam<ShownCase> {};

TEST_P(DisplayedValue, follows_the_format) {
    const ShownCase& c = GetParam();
    EXPECT_EQ(displayText(c.text, c.physical, c.whole, parseDisplayFormat(c.format), c.plain),
              c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayedValue,
    ::testing::Values(
        // A float32 sine value: digits after the point as the format says, right-aligned.
        ShownCase{"", 30.90169906616211, false, "%8.3", "30.90169906616211", "  30.902"},
        ShownCase{"", -0.5, false, "%4.1", "-0.5", "-0.5"},
        ShownCase{"", 2.0, false, "%6.2", "2", "  2.00"},
        ShownCase{"", 12345.678, false, "%4.1", "12345.678", "12345.7"},  // wider than its width
        ShownCase{"", 949.9, false, "%.0", "949.9", "950"},
        // A whole-number measurement has no digits after its point: its integer, padded.
        ShownCase{"", 1234567890, true, "%16.6", "1234567890", "      1234567890"},
        ShownCase{"", 1e6, false, "%4", "1e+06", "1e+06"},  // no digits given: as it is written
        // A verbal text is shown as it is.
        ShownCase{"on", 1, true, "%8.3", "1", "on"},
        // Without a format, the value as the CSV writes it.
        ShownCase{"", 30.90169906616211, false, "", "30.90169906616211", "30.90169906616211"}),
    [](const ::testing::TestParamInfo<ShownCase>& info) {
        return test_support::caseName(std::string(info.param.text) + " " + info.param.format + " " +
                                      info.param.plain + (info.param.whole ? " whole" : ""));
    });

const char* const kA2l = R"A2L(
/begin PROJECT p "" /begin MODULE m ""
  /begin COMPU_METHOD CM_STATE "" TAB_VERB "%4.0" "" COMPU_TAB_REF V /end COMPU_METHOD
  /begin COMPU_VTAB V "" TAB_VERB 3 0 "off" 1 "on" 2 "fault, \"hard\"" /end COMPU_VTAB
  /begin COMPU_METHOD CM_DEF "" TAB_VERB "%4.0" "" COMPU_TAB_REF VD /end COMPU_METHOD
  /begin COMPU_VTAB VD "" TAB_VERB 1 0 "idle" DEFAULT_VALUE "running" /end COMPU_VTAB
  /begin COMPU_METHOD CM_TORQUE "" TAB_INTP "%7.2" "N m" COMPU_TAB_REF T /end COMPU_METHOD
  /begin COMPU_TAB T "" TAB_INTP 2 0 0 1000 2500000 /end COMPU_TAB
  /begin COMPU_METHOD CM_HALF "" FORM "%6.1" "" /begin FORMULA "X1 / 2" /end FORMULA
  /end COMPU_METHOD
  /begin COMPU_METHOD CM_F32 "" IDENTICAL "%8.3" "" /end COMPU_METHOD
  /begin MEASUREMENT state "" UBYTE CM_STATE 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT
  /begin MEASUREMENT mode "" UBYTE CM_DEF 0 0 0 255 ECU_ADDRESS 0x11 /end MEASUREMENT
  /begin MEASUREMENT torque "" UWORD CM_TORQUE 0 0 0 2500000 ECU_ADDRESS 0x12 /end MEASUREMENT
  /begin MEASUREMENT half "" UWORD CM_HALF 0 0 0 40000 ECU_ADDRESS 0x14 /end MEASUREMENT
  /begin MEASUREMENT sine "" FLOAT32_IEEE CM_F32 0 0 -100 100 ECU_ADDRESS 0x18 /end MEASUREMENT
/end MODULE /end PROJECT
)A2L";

MeasurementPlan converted() {
    const A2lFile a2l = readA2lText(kA2l, "values.a2l");
    SpecList list;
    list.index = 0;
    list.name = "fast";
    list.resource = "DAQ";
    list.trigger = "0";
    list.variables = {"state", "mode", "torque", "half", "sine"};
    return planMeasurement({list}, a2l);
}

// A write as the decoder makes it: the raw value for the converted signals, the host variable's
// kind as the plan gives it.
HostWrite write(const char* name, double value, bool isInteger) {
    return {name,
            isInteger,
            isInteger ? static_cast<int32_t>(value) : 0,
            isInteger ? 0.0 : value,
            {7, 0}};
}

class ConvertedValues : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("converted_values_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The writes of every case, in order.
    static void writeAll(SinkFanOut& fanOut) {
        fanOut.observe(write("state", 1, true));
        fanOut.observe(write("state", 2, true));
        fanOut.observe(write("state", 9, true));  // no text, no default: its number
        fanOut.observe(write("mode", 0, true));
        fanOut.observe(write("mode", 5, true));  // the default text
        fanOut.observe(write("torque", 1000, true));
        fanOut.observe(write("torque", 1, true));
        fanOut.observe(write("half", 3, true));
        fanOut.observe(write("sine", 30.90169906616211, false));
    }

    static constexpr const char* kExpectedCsv =
        "time_ns,daq,name,value,unit\n"
        "7000000000,0,state,on,\n"
        "7000000000,0,state,\"fault, \"\"hard\"\"\",\n"
        "7000000000,0,state,9,\n"
        "7000000000,0,mode,idle,\n"
        "7000000000,0,mode,running,\n"
        // 2500000, not 2.5e+06: whole numbers stay whole
        "7000000000,0,torque,2500000,N m\n"
        "7000000000,0,torque,2500,N m\n"
        "7000000000,0,half,1.5,\n"
        "7000000000,0,sine,30.90169906616211,\n";

    fs::path dir;
};

TEST_F(ConvertedValues, the_csv_writes_texts_quoted_and_physical_values_whole_where_they_are) {
    const MeasurementPlan plan = converted();
    ASSERT_EQ(plan.signalCount(), 5u);
    SinkFanOut fanOut(plan);
    ValueRecorder csv;
    fanOut.add(csv);
    ASSERT_TRUE(csv.openCsv((dir / "values.csv").string()));
    writeAll(fanOut);
    ASSERT_TRUE(csv.closeCsv());
    EXPECT_EQ(read(dir / "values.csv"), kExpectedCsv);
}

// measlink_replay writes by name, with the conversions its measurement list carries.
TEST_F(ConvertedValues, values_known_by_name_are_written_the_same) {
    const MeasurementPlan plan = converted();
    ValueRecorder csv;
    for (const PlannedSignal& s : plan.lists[0].signals) {
        csv.setSignal(s.name, 0, s.compute.unit, hasWholeValues(s.measurement.dataType, s.compute),
                      s.compute.task);
    }
    ASSERT_TRUE(csv.openCsv((dir / "values.csv").string()));
    SinkFanOut names(plan);  // only for the pointers of the writes
    struct Recorder final : MeasurementSink {
        ValueRecorder* csv;
        void take(const MeasuredValue& v) override {
            csv->record({v.name, v.isInteger, v.integerValue, v.realValue, v.sampleTime});
        }
    } byName;
    byName.csv = &csv;
    names.add(byName);
    writeAll(names);
    ASSERT_TRUE(csv.closeCsv());
    EXPECT_EQ(read(dir / "values.csv"), kExpectedCsv);
}

TEST_F(ConvertedValues, the_host_variable_gets_the_raw_value_and_the_sinks_the_rest) {
    const MeasurementPlan plan = converted();
    for (const PlannedSignal& s : plan.lists[0].signals) {
        if (s.name == "sine") continue;
        EXPECT_EQ(s.compute.kind, ConversionKind::Raw) << s.name;
        EXPECT_EQ(s.hostKind, kHostKindInteger) << s.name;
    }
    SinkFanOut fanOut(plan);
    struct Last final : MeasurementSink {
        std::vector<std::string> seen;
        void take(const MeasuredValue& v) override {
            std::ostringstream s;
            s << v.name << " raw " << v.raw << " physical " << v.physical << " text "
              << std::string(v.text);
            seen.push_back(s.str());
        }
    } last;
    fanOut.add(last);
    fanOut.observe(write("state", 1, true));
    fanOut.observe(write("torque", 500, true));
    EXPECT_EQ(last.seen, (std::vector<std::string>{"state raw 1 physical 1 text on",
                                                   "torque raw 500 physical 1.25e+06 text "}));
}

TEST_F(ConvertedValues, the_live_table_shows_texts_and_formatted_numbers) {
    const MeasurementPlan plan = converted();
    setenv("COLUMNS", "80", 1);
    setenv("LINES", "24", 1);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        LiveDisplay display(plan, LiveDisplay::Mode::Table, out);
        SinkFanOut fanOut(plan);
        fanOut.add(display);
        writeAll(fanOut);
        display.update({});
        display.finish();
    }
    unsetenv("COLUMNS");
    unsetenv("LINES");
    std::fseek(out, 0, SEEK_END);
    std::string text(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    // Each row's last value: name, list, value, unit.
    auto row = [&](const std::string& name) {
        const size_t at = text.find("\r" + name + " ");
        if (at == std::string::npos) return std::string();
        const size_t end = text.find("\x1b[K", at);
        std::istringstream words(text.substr(at + 1, end - at - 1));
        std::string n, list, value, unit;
        words >> n >> list >> value;
        return value;
    };
    EXPECT_EQ(row("state"), "9");  // a verbal value without a text: its number, no digits
    EXPECT_EQ(row("mode"), "running");
    EXPECT_EQ(row("torque"), "2500.00");
    EXPECT_EQ(row("half"), "1.5");
    EXPECT_EQ(row("sine"), "30.902");
    EXPECT_NE(text.find("   30.902 "), std::string::npos) << text;  // "%8.3": eight wide
}

// The web view's JSON of the signals gives each latest value as the signal shows it.
TEST_F(ConvertedValues, the_web_view_gives_texts_and_formatted_numbers) {
    const MeasurementPlan plan = converted();
    WebPublisher web(plan, "127.0.0.1:5555");
    SinkFanOut fanOut(plan);
    fanOut.add(web);
    writeAll(fanOut);
    const std::string json = web.signalsJson();
    for (const char* shown :
         {"\"name\":\"state\"", "\"value\":9,\"text\":\"   9\"", "\"text\":\"running\"",
          "\"value\":2500,\"text\":\"2500.00\"", "\"value\":1.5,\"text\":\"   1.5\"",
          "\"value\":30.90169906616211,\"text\":\"  30.902\""}) {
        EXPECT_NE(json.find(shown), std::string::npos) << shown << "\n" << json;
    }
}

}  // namespace
