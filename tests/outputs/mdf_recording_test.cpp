// The --mdf recording on its own: values handed over as the worker hands them become one record
// per sample of each list, a sample lacking a value leaves that channel empty, and a burst larger
// than the ring arrives whole.
#include "tools/outputs/mdf_recording.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/mdf_file_reader.h"
#include "tests/support/temp_dir.h"
#include "xcp_master/a2l_reader.h"
#include "xcp_master/measurement_sink.h"

namespace {

using xcptask::MdfRecording;
using xcptask::RecordedValue;

xcptask::PlannedSignal signal(const std::string& name, int hostKind, const std::string& unit) {
    xcptask::PlannedSignal s;
    s.name = name;
    s.measurement.name = name;
    s.measurement.longIdentifier = name + " of the test";
    s.measurement.physUnit = unit;
    s.measurement.lowerLimit = -100;
    s.measurement.upperLimit = 100;
    s.hostKind = hostKind;
    return s;
}

xcptask::MeasurementPlan twoLists() {
    xcptask::MeasurementPlan plan;
    xcptask::PlannedList fast;
    fast.daqList = 0;
    fast.name = "fast";
    fast.eventChannel = 3;
    fast.trigger = "event_1ms";
    fast.signals = {signal("a", xcptask::kHostKindInteger, "rpm"),
                    signal("b", xcptask::kHostKindReal, "")};
    xcptask::PlannedList slow;
    slow.daqList = 2;
    slow.name = "slow";
    slow.signals = {signal("c", xcptask::kHostKindReal, "kPa")};
    plan.lists = {fast, slow};
    return plan;
}

// One DAQ list on event 0 of the named variables of an A2L text.
xcptask::MeasurementPlan planOf(const std::string& a2lText, const char* file,
                                std::vector<std::string> variables) {
    const xcptask::A2lFile a2l = xcptask::readA2lText(a2lText, file);
    xcptask::SpecList spec;
    spec.resource = "DAQ";
    spec.trigger = "0";
    spec.variables = std::move(variables);
    return xcptask::planMeasurement({spec}, a2l);
}

constexpr int64_t kStartNs = 1'700'000'000'000'000'000;

timespec at(int64_t nsAfterStart) {
    const int64_t ns = kStartNs + nsAfterStart;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

class MdfRecordingTest : public ::testing::Test {
protected:
    test_support::TempDir dir{"mdf_recording"};
    std::string path() const { return (dir.path() / "run.mf4").string(); }
    // Names with a lifetime of their own, as the host variables' names have.
    const std::string a = "a", b = "b", c = "c", unknown = "unknown";
};

TEST_F(MdfRecordingTest, values_become_one_record_per_sample_and_a_missing_value_stays_empty) {
    MdfRecording recording;
    std::string error;
    ASSERT_TRUE(recording.start(path(), twoLists(), {"192.0.2.7", 5555, "", ""}, kStartNs, error))
        << error;
    // Sample 1 of the fast list; the slow list's sample between its values; sample 2 lacks b;
    // sample 3 has a again at the same time (a new sample); then a value of no list.
    recording.take(RecordedValue{a.c_str(), true, 7, 0, at(1000)});
    recording.take(RecordedValue{c.c_str(), false, 0, 12.5, at(1000)});
    recording.take(RecordedValue{b.c_str(), false, 0, 0.25, at(1000)});
    recording.take(RecordedValue{a.c_str(), true, -8, 0, at(2000)});
    recording.take(RecordedValue{a.c_str(), true, 9, 0, at(2000)});
    recording.take(RecordedValue{b.c_str(), false, 0, -1e300, at(2000)});
    recording.take(RecordedValue{unknown.c_str(), false, 0, 1, at(2000)});
    ASSERT_TRUE(recording.finish(error)) << error;

    const mdfread::File f = mdfread::readFile(path());
    EXPECT_EQ(f.startTimeNs, static_cast<uint64_t>(kStartNs));
    ASSERT_EQ(f.groups.size(), 2u);
    const mdfread::Group& fast = f.groups[0];
    EXPECT_EQ(fast.acquisitionName, "fast");
    EXPECT_EQ(fast.sourceName, "XCP on UDP, DAQ list 0, event channel 3 (event_1ms)");
    EXPECT_EQ(fast.sourcePath, "192.0.2.7:5555");
    ASSERT_EQ(fast.records, 3u);
    const auto& time = fast.channels.at(0).values;
    const auto& va = fast.channels.at(1).values;
    const auto& vb = fast.channels.at(2).values;
    EXPECT_EQ(fast.channels[1].unit, "rpm");
    EXPECT_EQ(fast.channels[1].dataType, 2);
    EXPECT_EQ(fast.channels[2].dataType, 4);
    EXPECT_EQ(time[0], 1e-6);
    EXPECT_EQ(time[1], 2e-6);
    EXPECT_EQ(time[2], 2e-6);
    EXPECT_EQ(va[0], 7);
    EXPECT_EQ(vb[0], 0.25);
    EXPECT_EQ(va[1], -8);
    EXPECT_FALSE(vb[1].has_value());
    EXPECT_EQ(va[2], 9);
    EXPECT_EQ(vb[2], -1e300);
    const mdfread::Group& slow = f.groups[1];
    EXPECT_EQ(slow.sourceName, "XCP on UDP, DAQ list 2, event channel 0");
    ASSERT_EQ(slow.records, 1u);
    EXPECT_EQ(slow.channels.at(1).values[0], 12.5);
    EXPECT_EQ(slow.channels.at(1).unit, "kPa");
}

// A list after another, with more channels than one invalidation byte holds: a sample that lacks
// the first and the last of them leaves just those two empty, whatever the other list does
// between its values.
TEST_F(MdfRecordingTest, a_later_lists_missing_values_stay_empty_across_its_invalidation_bytes) {
    xcptask::MeasurementPlan plan;
    xcptask::PlannedList first;
    first.name = "first";
    first.signals = {signal("x", xcptask::kHostKindInteger, "")};
    xcptask::PlannedList wide;
    wide.daqList = 1;
    wide.name = "wide";
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("w" + std::to_string(i));
        wide.signals.push_back(signal(names.back(), xcptask::kHostKindInteger, ""));
    }
    plan.lists = {first, wide};
    MdfRecording recording;
    std::string error;
    ASSERT_TRUE(recording.start(path(), plan, {"192.0.2.7", 5555, "", ""}, kStartNs, error))
        << error;
    const std::string x = "x";
    for (int sample = 0; sample < 2; ++sample) {
        for (int i = 0; i < 10; ++i) {
            if (sample == 1 && (i == 0 || i == 9)) continue;
            recording.take(RecordedValue{names[i].c_str(), true, 10 * sample + i, 0, at(sample)});
            if (i == 4) recording.take(RecordedValue{x.c_str(), true, sample, 0, at(sample)});
        }
    }
    ASSERT_TRUE(recording.finish(error)) << error;

    const mdfread::File f = mdfread::readFile(path());
    ASSERT_EQ(f.groups.size(), 2u);
    ASSERT_EQ(f.groups[0].records, 2u);
    EXPECT_EQ(f.groups[0].channels.at(1).values, (std::vector<std::optional<double>>{0, 1}));
    const mdfread::Group& g = f.groups[1];
    ASSERT_EQ(g.records, 2u);
    ASSERT_EQ(g.channels.size(), 11u);  // the time, then w0 to w9
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(names[i]);
        const auto& values = g.channels[1 + i].values;
        EXPECT_EQ(values.at(0), i);
        if (i == 0 || i == 9) {
            EXPECT_FALSE(values.at(1).has_value());
        } else {
            EXPECT_EQ(values.at(1), 10 + i);
        }
    }
}

// The conversions that the task program computes: the tables, the verbal ones, a RAT_FUNC that
// inverts to a linear-fractional function and a formula that reads alike in MDF's syntax as
// MDF's own conversions over the raw value; the rest (a formula with a function) as the
// physical values the task program computed, never the raw value that the host variable holds.
TEST_F(MdfRecordingTest, conversions_of_the_task_program_keep_their_physical_values) {
    const xcptask::MeasurementPlan plan =
        planOf(R"A2L(
/begin PROJECT p "" /begin MODULE m ""
  /begin COMPU_METHOD CM_STATE "" TAB_VERB "%4.0" "" COMPU_TAB_REF V /end COMPU_METHOD
  /begin COMPU_VTAB V "" TAB_VERB 2 0 "off" 1 "on" DEFAULT_VALUE "other" /end COMPU_VTAB
  /begin COMPU_METHOD CM_BAND "" TAB_VERB "%4.0" "" COMPU_TAB_REF R /end COMPU_METHOD
  /begin COMPU_VTAB_RANGE R "" 2 0 9 "low" 10 19 "high" /end COMPU_VTAB_RANGE
  /begin COMPU_METHOD CM_TORQUE "" TAB_INTP "%7.2" "Nm" COMPU_TAB_REF T /end COMPU_METHOD
  /begin COMPU_TAB T "" TAB_INTP 2 0 0 10 100 /end COMPU_TAB
  /begin COMPU_METHOD CM_INVERSE "" RAT_FUNC "%8.4" "" COEFFS 0 2 3 0 1 1 /end COMPU_METHOD
  /begin COMPU_METHOD CM_HALF "" FORM "%6.1" "" /begin FORMULA "X1 / 2" /end FORMULA
  /end COMPU_METHOD
  /begin COMPU_METHOD CM_ROOT "" FORM "%6.1" "" /begin FORMULA "sqrt(X1)" /end FORMULA
  /end COMPU_METHOD
  /begin MEASUREMENT state "" UBYTE CM_STATE 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT
  /begin MEASUREMENT band "" UBYTE CM_BAND 0 0 0 255 ECU_ADDRESS 0x11 /end MEASUREMENT
  /begin MEASUREMENT torque "" UBYTE CM_TORQUE 0 0 0 100 ECU_ADDRESS 0x12 /end MEASUREMENT
  /begin MEASUREMENT inverse "" UBYTE CM_INVERSE 0 0 -10 10 ECU_ADDRESS 0x13 /end MEASUREMENT
  /begin MEASUREMENT half "" UWORD CM_HALF 0 0 0 40000 ECU_ADDRESS 0x14 /end MEASUREMENT
  /begin MEASUREMENT root "" UWORD CM_ROOT 0 0 0 300 ECU_ADDRESS 0x16 /end MEASUREMENT
/end MODULE /end PROJECT
)A2L",
               "conv.a2l", {"state", "band", "torque", "inverse", "half", "root"});
    ASSERT_EQ(plan.signalCount(), 6u);
    MdfRecording recording;
    std::string error;
    ASSERT_TRUE(recording.start(path(), plan, {"127.0.0.1", 1, "", ""}, kStartNs, error)) << error;
    xcptask::SinkFanOut fanOut(plan);
    fanOut.add(recording);
    // The raw values, as the decoder writes them into the integer host variables.
    for (const auto& [name, raw] : std::vector<std::pair<const char*, int32_t>>{{"state", 1},
                                                                                {"band", 12},
                                                                                {"torque", 5},
                                                                                {"inverse", 4},
                                                                                {"half", 3},
                                                                                {"root", 16}}) {
        fanOut.observe({name, true, raw, 0.0, at(1000)});
    }
    ASSERT_TRUE(recording.finish(error)) << error;

    const mdfread::File f = mdfread::readFile(path());
    ASSERT_EQ(f.groups.size(), 1u);
    ASSERT_EQ(f.groups[0].records, 1u);
    const auto& ch = f.groups[0].channels;
    ASSERT_EQ(ch.size(), 7u);
    EXPECT_EQ(ch[1].name, "state");
    EXPECT_EQ(ch[1].raws[0], 1);
    EXPECT_EQ(ch[1].texts[0], "on");
    EXPECT_EQ(ch[1].conversionDefaultText, "other");
    EXPECT_EQ(ch[2].texts[0], "high");
    EXPECT_EQ(ch[2].conversionValues, (std::vector<double>{0, 9, 10, 19}));
    EXPECT_EQ(ch[3].raws[0], 5);
    EXPECT_EQ(ch[3].values[0], 50);  // interpolated by the reader
    // raw = (2p + 3) / (p + 1), so p = (raw - 3) / (2 - raw): MDF's rational (0, 1, -3, 0, -1,
    // 2) over the raw UBYTE; for raw 4, p = (4 - 3) / (2 - 4).
    EXPECT_EQ(ch[4].dataType, 0);
    EXPECT_EQ(ch[4].conversionType, 2);
    EXPECT_EQ(ch[4].conversionValues, (std::vector<double>{0, 1, -3, 0, -1, 2}));
    EXPECT_EQ(ch[4].raws[0], 4);
    EXPECT_EQ(ch[4].values[0], -0.5);
    // "X1 / 2" is MDF's "X/2" over the raw value.
    EXPECT_EQ(ch[5].conversionType, 3);
    EXPECT_EQ(ch[5].conversionFormula, "X/2");
    EXPECT_EQ(ch[5].raws[0], 3);
    // A function: the physical value, and the comment says why.
    EXPECT_EQ(ch[6].dataType, 4);
    EXPECT_EQ(ch[6].values[0], 4);
    EXPECT_NE(ch[6].comment.find("MDF has no conversion"), std::string::npos) << ch[6].comment;
}

// A masked value reaches the recording shifted down (the intake applied the mask): its channel
// keeps the word's type and says the mask's width in its bit count.
TEST_F(MdfRecordingTest, a_masked_value_keeps_its_type_with_the_masks_width) {
    const xcptask::MeasurementPlan plan = planOf(R"A2L(
/begin PROJECT p "" /begin MODULE m ""
  /begin MEASUREMENT mode "" UWORD NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x10 BIT_MASK 0x0F00
  /end MEASUREMENT
  /begin MEASUREMENT ready "" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x10 BIT_MASK 0x8000
  /end MEASUREMENT
/end MODULE /end PROJECT
)A2L",
                                                 "masks.a2l", {"mode", "ready"});
    ASSERT_EQ(plan.signalCount(), 2u);
    MdfRecording recording;
    std::string error;
    ASSERT_TRUE(recording.start(path(), plan, {"127.0.0.1", 1, "", ""}, kStartNs, error)) << error;
    xcptask::SinkFanOut fanOut(plan);
    fanOut.add(recording);
    fanOut.observe({"mode", true, 5, 0.0, at(1000)});
    fanOut.observe({"ready", true, 1, 0.0, at(1000)});
    ASSERT_TRUE(recording.finish(error)) << error;
    const mdfread::File f = mdfread::readFile(path());
    const auto& ch = f.groups.at(0).channels;
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[1].dataType, 0);
    EXPECT_EQ(ch[1].bitCount, 4u);
    EXPECT_EQ(ch[1].values[0], 5);
    EXPECT_EQ(ch[2].bitCount, 1u);
    EXPECT_EQ(ch[2].values[0], 1);
}

// The largest 64-bit values reach the recording as doubles rounded up to 2^64 and 2^63, which
// no 64-bit integer holds: they are kept at the type's end, not wrapped to the other end.
TEST_F(MdfRecordingTest, the_64_bit_types_largest_values_stay_at_their_end) {
    const xcptask::MeasurementPlan plan = planOf(R"A2L(
/begin PROJECT p "" /begin MODULE m ""
  /begin MEASUREMENT big "" A_UINT64 NO_COMPU_METHOD 0 0 0 1.9e19 ECU_ADDRESS 0x10
  /end MEASUREMENT
  /begin MEASUREMENT wide "" A_INT64 NO_COMPU_METHOD 0 0 -9.3e18 9.3e18 ECU_ADDRESS 0x18
  /end MEASUREMENT
/end MODULE /end PROJECT
)A2L",
                                                 "wide.a2l", {"big", "wide"});
    ASSERT_EQ(plan.signalCount(), 2u);
    MdfRecording recording;
    std::string error;
    ASSERT_TRUE(recording.start(path(), plan, {"127.0.0.1", 1, "", ""}, kStartNs, error)) << error;
    xcptask::SinkFanOut fanOut(plan);
    fanOut.add(recording);
    fanOut.observe({"big", false, 0, 18446744073709551615.0, at(1000)});
    fanOut.observe({"wide", false, 0, 9223372036854775807.0, at(1000)});
    fanOut.observe({"big", false, 0, 0.0, at(2000)});
    fanOut.observe({"wide", false, 0, -9223372036854775808.0, at(2000)});
    ASSERT_TRUE(recording.finish(error)) << error;
    const mdfread::File f = mdfread::readFile(path());
    const auto& ch = f.groups.at(0).channels;
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[1].values.at(0), 18446744073709551615.0);
    EXPECT_EQ(ch[2].values.at(0), 9223372036854775807.0);
    EXPECT_EQ(ch[1].values.at(1), 0.0);
    EXPECT_EQ(ch[2].values.at(1), -9223372036854775808.0);
}

TEST_F(MdfRecordingTest, a_burst_of_more_than_every_buffer_arrives_whole_and_in_order) {
    MdfRecording recording;
    std::string error;
    ASSERT_TRUE(recording.start(path(), twoLists(), {"127.0.0.1", 1, "", ""}, kStartNs, error))
        << error;
    // More records than every buffer in flight holds: the worker waits for buffers back.
    const int n = static_cast<int>(2 * MdfRecording::kMaxBuffers * MdfRecording::kBufferBytes / 8);
    for (int i = 0; i < n; ++i) {
        recording.take(RecordedValue{a.c_str(), true, i, 0, at(1000LL * i)});
    }
    ASSERT_TRUE(recording.finish(error)) << error;
    const mdfread::File f = mdfread::readFile(path());
    const mdfread::Group& fast = f.groups.at(0);
    ASSERT_EQ(fast.records, static_cast<uint64_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(fast.channels[1].values[static_cast<size_t>(i)], i);
}

TEST_F(MdfRecordingTest, a_file_that_cannot_be_created_is_refused_and_nothing_runs) {
    MdfRecording recording;
    std::string error;
    EXPECT_FALSE(recording.start((dir.path() / "none" / "run.mf4").string(), twoLists(),
                                 {"127.0.0.1", 1, "", ""}, kStartNs, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(recording.started());
    EXPECT_TRUE(recording.finish(error));
}

// The header says what was measured from what: the A2L file by name and content, the spec
// file, the slave, the program's version and the start time in local time with its offset,
// which the header's time fields carry as well.
TEST_F(MdfRecordingTest, the_header_describes_the_run_and_its_start_in_local_time) {
    const std::string a2l = (dir.path() / "ecu.a2l").string();
    std::ofstream(a2l) << "abc";
    const char* savedTz = std::getenv("TZ");
    const std::string saved = savedTz != nullptr ? savedTz : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    struct Case {
        int64_t startNs;
        const char* text;
        int16_t zone;
        int16_t daylight;
    };
    const Case cases[] = {
        {1'700'000'000'000'000'000, "2023-11-14T23:13:20.000000000+01:00", 60, 0},
        {1'690'000'000'123'456'789, "2023-07-22T06:26:40.123456789+02:00", 60, 60},
    };
    for (const Case& c : cases) {
        MdfRecording recording;
        std::string error;
        ASSERT_TRUE(recording.start(path(), twoLists(), {"192.0.2.7", 5555, "/cell/ecu.spc", a2l},
                                    c.startNs, error))
            << error;
        ASSERT_TRUE(recording.finish(error)) << error;
        const mdfread::File f = mdfread::readFile(path());
        EXPECT_EQ(f.startTimeNs, static_cast<uint64_t>(c.startNs));
        EXPECT_EQ(f.timeFlags, 2);  // UTC start time, offsets valid
        EXPECT_EQ(f.timeZoneMinutes, c.zone);
        EXPECT_EQ(f.daylightSavingMinutes, c.daylight);
        const std::string expected =
            "<HDcomment><TX>XCP on UDP measurement of 192.0.2.7:5555</TX><common_properties>"
            "<e name=\"A2L file\">" +
            a2l +
            "</e>"
            "<e name=\"A2L SHA-256\">"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad</e>"
            "<e name=\"spec file\">/cell/ecu.spc</e>"
            "<e name=\"slave\">192.0.2.7:5555</e>"
            "<e name=\"xcp_task version\">" MEASLINK_VERSION
            "</e>"
            "<e name=\"start time\">" +
            std::string(c.text) +
            "</e>"
            "</common_properties></HDcomment>";
        EXPECT_EQ(f.comment, expected);
    }
    if (savedTz != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
