// The diagnostic channel as tests see it through a sink, against what really reaches standard
// output, the debug log and the host's error log; and the one reset of the process-wide state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/support/temp_dir.h"
#include "tests/xcp_daq_path/path_fixture.h"
#include "xcp_daq/clock_correlation.h"
#include "xcp_daq/decode_plan.h"
#include "xcp_daq/diagnostics_capture.h"
#include "xcp_daq/measlink_internal.h"
#include "xcp_daq/path_diagnostics.h"

namespace {

using measlink_internal::CapturedDiagnostics;
using measlink_internal::Category;
using measlink_internal::Level;
using measlink_internal::Output;
using path_test::MeasurementPathTest;

// A frame of DAQ list 7, which does not exist: the decoder's "invalid DAQ list" line.
const std::vector<uint8_t> FRAME_OF_LIST_7{0x00, 0x07, 0x01};
const std::string LINE_OF_LIST_7 = "Received Invalid buffer or out of range daqNum = 7\n";

class DiagnosticsChannel : public MeasurementPathTest {};

// The sink must not hide what the real stream gets: without a sink, and with one that lets the
// standard streams through, file descriptor 1 receives the line's exact bytes.
TEST_F(DiagnosticsChannel, frame_path_line_reaches_standard_output_unchanged) {
    ::testing::internal::CaptureStdout();
    measlink::processFrame(FRAME_OF_LIST_7, &FirstSampleTime);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), LINE_OF_LIST_7);

    ::testing::internal::CaptureStdout();
    std::vector<CapturedDiagnostics::Line> seen;
    {
        CapturedDiagnostics sink(CapturedDiagnostics::StandardStreams::Written);
        measlink::processFrame(FRAME_OF_LIST_7, &FirstSampleTime);
        seen = sink.lines();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), LINE_OF_LIST_7);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, LINE_OF_LIST_7);
    EXPECT_EQ(seen[0].output, Output::StandardOutput);
    EXPECT_EQ(seen[0].category, Category::FramePath);
    EXPECT_EQ(seen[0].level, Level::Warning);
}

TEST_F(DiagnosticsChannel, held_standard_output_reaches_only_the_sink) {
    ::testing::internal::CaptureStdout();
    std::string kept;
    {
        CapturedDiagnostics sink;
        measlink::processFrame(FRAME_OF_LIST_7, &FirstSampleTime);
        kept = sink.standardOutput();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kept, LINE_OF_LIST_7);
}

// Past the lines in full the limiter holds lines back before they reach the channel, so the sink
// sees exactly what standard output would have. Assumes the loop takes less than a second.
TEST_F(DiagnosticsChannel, sink_sees_the_rate_limit_and_the_count_of_lines_left_out) {
    CapturedDiagnostics sink;
    const uint64_t extra = 5;
    for (uint64_t i = 0; i < measlink_internal::FRAME_MESSAGES_IN_FULL + extra; ++i) {
        measlink::processFrame(FRAME_OF_LIST_7, &FirstSampleTime);
    }
    measlink_internal::flushFrameMessages();
    // The lines in full, then the first one of the once-a-second lines, due at once.
    std::string expected;
    for (uint64_t i = 0; i < measlink_internal::FRAME_MESSAGES_IN_FULL + 1; ++i) {
        expected += LINE_OF_LIST_7;
    }
    expected += "measlink: " + std::to_string(extra - 1) +
                " lines about frames of an invalid DAQ list left out\n";
    EXPECT_EQ(sink.standardOutput(), expected);
}

// What the sink is told of the debug log is what the file holds, line ends (and their absence)
// included.
TEST_F(DiagnosticsChannel, debug_log_lines_reach_the_sink_and_the_file_alike) {
    test_support::TempDir dir;
    const std::string path = (dir.path() / "debug.log").string();
    appData.logFile.open(path, std::ios::binary | std::ios::trunc);
    appData.loggingEnabled = true;
    std::string kept;
    std::vector<CapturedDiagnostics::Line> lines;
    {
        CapturedDiagnostics sink;
        link.addMeasurement("outside", 9, 0, 0, 4, 0);
        link.addMeasurement("first", 0, 0, 0, 4, 0);
        link.addMeasurement("gap", 0, 0, 5, 4, 0);  // no entry 4: a line without its line end
        link.setMeasurementType("missing", 0, MEASUREMENT_SIGNED);
        kept = sink.text(Output::DebugLog);
        lines = sink.lines();
    }
    appData.loggingEnabled = false;
    appData.logFile.close();
    appData.logFile.clear();
    const std::string expected =
        "addMeasurement: DAQ list number 9 is outside 0 to 3\n"
        "failed to find previous odtEntry found : 5  instead of 4"
        "setMeasurementType: missing not set: not registered in DAQ list 0\n";
    EXPECT_EQ(path_test::readFile(path), expected);
    EXPECT_EQ(kept, expected);
    ASSERT_EQ(lines.size(), 3u);
    for (const CapturedDiagnostics::Line& line : lines) {
        EXPECT_EQ(line.category, Category::Registration);
        EXPECT_EQ(line.level, Level::Warning);
    }
}

// The host's error log gets the source, line and codes that the sink is told, and the message
// formatted as before.
TEST_F(DiagnosticsChannel, host_error_log_keeps_source_line_and_codes) {
    tovrix_standin::clear_calls();
    std::vector<CapturedDiagnostics::Line> lines;
    {
        CapturedDiagnostics sink;
        measlink_internal::noteException("a test", "its reason");
        measlink_internal::noteException("a test", "only counted");
        lines = sink.lines();
    }
    ASSERT_EQ(lines.size(), 1u);
    const CapturedDiagnostics::Line& line = lines[0];
    EXPECT_EQ(line.output, Output::HostErrorLog);
    EXPECT_EQ(line.level, Level::Error);
    EXPECT_EQ(line.source, "xcp_daq/path_diagnostics");
    EXPECT_GT(line.line, 0);
    EXPECT_EQ(line.bytes, "a test: caught an exception (its reason); later ones are only counted");
    const std::string expectedCall = "log_error(\"xcp_daq/path_diagnostics\"," +
                                     std::to_string(line.line) + ",0,0,\"" + line.bytes + "\")";
    const std::vector<std::string> calls = tovrix_standin::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], expectedCall);
    EXPECT_EQ(measlink_exceptions_caught(), 2u);
}

class OneReset : public MeasurementPathTest {};

// Every piece of process-wide state, changed, is back at its state at load after the one reset.
TEST_F(OneReset, puts_every_piece_of_state_back) {
    path_test::Placement placement;
    placement.name = "rpm";
    place(placement);
    measlink::enableDAQProcessing();
    ASSERT_NE(measlink_internal::activeDecodePlan.load(), nullptr);
    measlink_set_queue_limit(12345);
    measlink_set_stop_drain_time(7);
    XCPFrameBuffer.push(std::vector<uint8_t>{0x00, 0x01, 0x02});
    measlink_internal::framesRefused.store(3);
    measlink_internal::framesDroppedAtStop.store(4);
    measlink_internal::exceptionsCaught.store(5);
    for (uint64_t i = 0; i <= measlink_internal::FRAME_MESSAGES_IN_FULL; ++i) {
        measlink_internal::frameMessageDue(measlink_internal::FrameMessage::OdtNotFound);
    }
    measlink_internal::sampleClock.firstTime = false;
    measlink_internal::sampleClock.lastSampleTime = {1, 2};
    CorrectedSampleTime = {3, 4};
    LastTimeValue_nsec = 5;
    TimeValue_nsec = 6;
    FirstSampleTime = {7, 8};
    frameThreadStopped.store(1);
    measlink_internal::clockCorrelation.enable();

    measlink_internal::resetProcessState();

    EXPECT_EQ(XCPFrameBuffer.size(), 0u);
    EXPECT_FALSE(XcpFrameBufferCount.try_acquire());
    EXPECT_EQ(measlink_queue_limit(), MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES);
    EXPECT_EQ(measlink_frames_refused(), 0u);
    EXPECT_EQ(measlink_frames_dropped_at_stop(), 0u);
    EXPECT_EQ(measlink_exceptions_caught(), 0u);
    EXPECT_TRUE(measlink_internal::frameMessageDue(measlink_internal::FrameMessage::OdtNotFound))
        << "the frame-path lines start afresh in full";
    EXPECT_TRUE(measlink_internal::sampleClock.firstTime);
    EXPECT_EQ(measlink_internal::sampleClock.lastSampleTime.tv_sec, 0);
    EXPECT_EQ(CorrectedSampleTime.tv_sec, 0);
    EXPECT_EQ(CorrectedSampleTime.tv_nsec, 0);
    EXPECT_EQ(LastTimeValue_nsec, 0u);
    EXPECT_EQ(TimeValue_nsec, 0u);
    EXPECT_EQ(FirstSampleTime.tv_sec, 0);
    EXPECT_EQ(FirstSampleTime.tv_nsec, 0);
    EXPECT_EQ(frameThreadStopped.load(), 0);
    EXPECT_FALSE(measlink::daqProcessingFlag.load());
    EXPECT_EQ(measlink_internal::activeDecodePlan.load(), nullptr);
    EXPECT_FALSE(measlink_internal::clockCorrelation.enabled());
    // The model tables are not the reset's: they go with clearModelTables.
    EXPECT_EQ(appData.daqList[0].entriesByName.count("rpm"), 1u);
    measlink_internal::clearModelTables();
    EXPECT_EQ(tableSize(), 0u);
}

}  // namespace
