// The datagram intake: splitting into XCP-on-Ethernet messages, PID classes, service request
// lines and malformed datagrams. No worker runs; the queue is read back directly.
#include "tests/xcp_daq_path/path_fixture.h"

namespace {

using measlink_internal::CapturedDiagnostics;
using path_test::concat;
using path_test::MeasurementPathTest;
using path_test::message;

using Bytes = std::vector<uint8_t>;

struct IntakeCase {
    const char* name;
    Bytes datagram;
    std::vector<Bytes> queued;  // frames expected in the queue, in order
    std::string output;         // expected on standard output
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<IntakeCase> kCases = {
    {"two_daq_packets_and_a_response",
     concat({message({0x01, 0x00, 0xAA}, 7), message({0xFF, 0x00}, 8),
             message({0x02, 0x01, 0xBB, 0xCC}, 9)}),
     {{0x01, 0x00, 0xAA}, {0x02, 0x01, 0xBB, 0xCC}},
     ""},
    {"counters_that_jump_or_repeat_are_ignored",
     concat({message({0x03, 0x00}, 500), message({0x04, 0x00}, 500), message({0x05, 0x00}, 2)}),
     {{0x03, 0x00}, {0x04, 0x00}, {0x05, 0x00}},
     ""},
    {"pid_0xBF_is_queued", message({0xBF, 0x00, 0x01}), {{0xBF, 0x00, 0x01}}, ""},
    {"pid_0xC0_is_dropped", message({0xC0, 0x00, 0x01}), {}, ""},
    {"error_and_event_packets_are_dropped",
     concat({message({0xFE, 0x20}), message({0xFD, 0x00}), message({0xFB})}),
     {},
     ""},
    {"service_request_reset", message({0xFC, 0x00}), {}, "Service Request Reset \n"},
    {"service_request_text", message({0xFC, 0x01, 'h', 'i'}), {}, "Server Request Text \n"},
    {"other_service_request_code_prints_the_text_line",
     message({0xFC, 0x55}),
     {},
     "Server Request Text \n"},
    {"service_request_of_one_byte_is_dropped",
     concat({message({0xFC}), message({0x06, 0x00})}),
     {{0x06, 0x00}},
     ""},
    {"single_byte_daq_packet_is_queued", message({0x07}), {{0x07}}, ""},
    {"length_0_datagram", {}, {}, ""},
    {"len_0_message_ends_the_walk", concat({message({}), message({0x08, 0x00})}), {}, ""},
    {"len_0_message_keeps_the_packets_before_it",
     concat({message({0x08, 0x00}), message({}), message({0x09, 0x00})}),
     {{0x08, 0x00}},
     ""},
    {"len_past_the_end_drops_the_message_and_ends_the_walk",
     concat({message({0x09, 0x00}), Bytes{0x05, 0x00, 0x00, 0x00, 0x0A, 0x00}}),
     {{0x09, 0x00}},
     ""},
    {"cut_header_is_dropped",
     concat({message({0x0B, 0x00}), Bytes{0x02, 0x00, 0x00}}),
     {{0x0B, 0x00}},
     ""},
    {"lone_partial_header", Bytes{0x01}, {}, ""},
    {"len_65535_with_nothing_behind_it", Bytes{0xFF, 0xFF, 0x00, 0x00, 0x01}, {}, ""},
};

class Intake : public MeasurementPathTest, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(Intake, queues_daq_packets_without_their_header) {
    const IntakeCase& c = GetParam();
    // Pass a copy of exactly the datagram's size, so that AddressSanitizer sees any read past it.
    auto buffer = std::make_unique<uint8_t[]>(c.datagram.size() + (c.datagram.empty() ? 1 : 0));
    std::copy(c.datagram.begin(), c.datagram.end(), buffer.get());
    CapturedDiagnostics out;
    measlink_push_frame(buffer.get(), c.datagram.size());
    EXPECT_EQ(out.standardOutput(), c.output);
    EXPECT_EQ(drainQueue(), c.queued);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Intake, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementPathTest, null_buffer_queues_and_prints_nothing) {
    CapturedDiagnostics out;
    measlink_push_frame(nullptr, 100);
    measlink_push_frame(nullptr, 0);
    EXPECT_EQ(out.standardOutput(), "");
    EXPECT_TRUE(drainQueue().empty());
}

TEST_F(MeasurementPathTest, frames_keep_the_order_of_calls) {
    for (uint8_t i = 0; i < 50; ++i) {
        const Bytes datagram = concat({message({i, 0x00, 0x01}), message({i, 0x00, 0x02})});
        measlink_push_frame(datagram.data(), datagram.size());
    }
    const auto frames = drainQueue();
    ASSERT_EQ(frames.size(), 100u);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k], (Bytes{uint8_t(k / 2), 0x00, uint8_t(1 + k % 2)})) << k;
    }
}

TEST_F(MeasurementPathTest, largest_message_is_queued_whole) {
    Bytes packet(65535, 0x5A);
    packet[0] = 0x10;
    const Bytes datagram = message(packet);
    measlink_push_frame(datagram.data(), datagram.size());
    const auto frames = drainQueue();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], packet);
}

}  // namespace
