// The frame queue's bound by bytes, the count of what it refuses, and the rate-limited lines
// about bad frames that a flood of junk brings.
#include "tests/support/temp_dir.h"
#include "tests/xcp_daq_path/path_fixture.h"
#include "xcp_daq/path_diagnostics.h"

namespace {

using measlink_internal::CapturedDiagnostics;
using path_test::concat;
using path_test::MeasurementPathTest;
using path_test::message;
using path_test::Placement;

using Bytes = std::vector<uint8_t>;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A 6-byte frame in its message, as in the flood that grew the queue without bound.
Bytes junk() {
    const Bytes packet{0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    return message(packet);
}

using QueueBound = MeasurementPathTest;

TEST_F(QueueBound, default_bound_is_256_mib) {
    EXPECT_EQ(measlink_queue_limit(), uint64_t{256} * 1024 * 1024);
    measlink_set_queue_limit(1000);
    EXPECT_EQ(measlink_queue_limit(), 1000u);
    measlink_set_queue_limit(0);
    EXPECT_EQ(measlink_queue_limit(), MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES);
}

TEST_F(QueueBound, frames_beyond_the_bound_are_refused_counted_and_reported) {
    const uint64_t charge = XCPFrameBufferQueue<Bytes>::charge(6);
    EXPECT_EQ(charge, 70u);
    measlink_set_queue_limit(10 * charge + charge - 1);
    const Bytes datagram = junk();
    CapturedDiagnostics out;
    for (int i = 0; i < 13; ++i) measlink_push_frame(datagram.data(), datagram.size());
    EXPECT_EQ(XCPFrameBuffer.size(), 10u);
    EXPECT_EQ(measlink_queue_bytes(), 10 * charge);
    EXPECT_EQ(measlink_frames_refused(), 3u);
    const std::string line = "Frame queue full (limit 769 bytes): frame of 6 bytes refused";
    EXPECT_EQ(linesOf(out.standardOutput()), (std::vector<std::string>{line, line, line}));

    // Taking frames makes room again.
    drainQueue();
    EXPECT_EQ(measlink_queue_bytes(), 0u);
    measlink_push_frame(datagram.data(), datagram.size());
    EXPECT_EQ(XCPFrameBuffer.size(), 1u);
    EXPECT_EQ(measlink_frames_refused(), 3u);
    drainQueue();
}

TEST_F(QueueBound, a_lowered_bound_keeps_the_frames_queued_and_refuses_new_ones) {
    const Bytes datagram = junk();
    for (int i = 0; i < 5; ++i) measlink_push_frame(datagram.data(), datagram.size());
    measlink_set_queue_limit(100);
    CapturedDiagnostics out;
    measlink_push_frame(datagram.data(), datagram.size());
    EXPECT_EQ(XCPFrameBuffer.size(), 5u);
    EXPECT_EQ(measlink_frames_refused(), 1u);
    EXPECT_EQ(drainQueue().size(), 5u);
}

// The figures reach the debug log at the stop and the diagnostic dump.
TEST_F(QueueBound, refusals_are_in_the_debug_log_and_the_dump) {
    test_support::TempDir dir;
    const std::string logPath = (dir.path() / "debug.log").string();
    appData.logFile.open(logPath);
    appData.loggingEnabled = true;
    measlink_set_queue_limit(2 * XCPFrameBufferQueue<Bytes>::charge(6));
    const Bytes datagram = junk();
    {
        CapturedDiagnostics out;
        for (int i = 0; i < 7; ++i) measlink_push_frame(datagram.data(), datagram.size());
    }
    Placement p;
    p.name = "value";
    place(p);
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    link.stopWorkerThreads();
    link.dumpInfo();
    appData.loggingEnabled = false;
    appData.logFile.close();
    const std::vector<std::string> lines = linesOf(path_test::readFile(logPath));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Frame queue: 5 frames refused (limit 140 bytes)");
    EXPECT_EQ(lines.back(),
              "Frame queue: limit 140 bytes, 5 frames refused, 0 frames not decoded at the last "
              "stop, 0 exceptions caught");
}

// One line with a flush per bad frame held the worker 14 s behind in a flood of junk.
struct FloodCase {
    const char* name;
    Bytes packet;
    std::string line;   // the line of each bad frame, as printed
    std::string omits;  // the words of the line that counts the lines left out
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class BadFrameFlood : public MeasurementPathTest,
                      public ::testing::WithParamInterface<FloodCase> {};

TEST_P(BadFrameFlood, prints_the_first_lines_then_counts_the_rest) {
    Placement p;
    p.name = "value";
    place(p);
    measlink::enableDAQProcessing();
    constexpr uint64_t kFrames = 20000;
    const Bytes datagram = message(GetParam().packet);
    CapturedDiagnostics out;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < kFrames; ++i) {
        measlink_push_frame(datagram.data(), datagram.size());
        for (const Bytes& frame : drainQueue()) measlink::processFrame(frame, &FirstSampleTime);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measlink_internal::flushFrameMessages();

    const std::vector<std::string> lines = linesOf(out.standardOutput());
    // "measlink: <count> <omits> left out"
    const std::string prefix = "measlink: ";
    const std::string suffix = " " + GetParam().omits + " left out";
    uint64_t printed = 0;
    uint64_t counted = 0;
    for (const std::string& line : lines) {
        if (line == GetParam().line) {
            ++printed;
        } else if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + suffix.size() &&
                   line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string count =
                line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
            ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << line;
            counted += std::stoull(count);
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    ASSERT_GE(lines.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i], GetParam().line) << i;
    // The first ten, then at most one a second.
    EXPECT_LE(printed, 10 + 2 + static_cast<uint64_t>(seconds));
    EXPECT_EQ(printed + counted, kFrames);
    EXPECT_EQ(lines.back().rfind("measlink: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadFrameFlood,
    ::testing::Values(
        FloodCase{"daq_list_out_of_range",
                  {0x00, 0x07, 0x01},
                  "Received Invalid buffer or out of range daqNum = 7",
                  "lines about frames of an invalid DAQ list"},
        FloodCase{"odt_without_entries",
                  {0x05, 0x00, 0x01},
                  "buffer.size = 3 Unable daqNum= 0 OdtEntryIndex= 5 to find entry in using odt 5 "
                  "-1",
                  "lines about frames of an ODT without entries"},
        FloodCase{"service_requests",
                  {0xFC, 0x00, 0x00},
                  "Service Request Reset ",
                  "service request lines"}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
