// The receive thread's counting, the waits, and getReceivedResponseFromQueue with its ring,
// attempts and skips, against a responder on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/transport_udp/transport_fixture.h"

namespace transport_test {
namespace {

using ResponseTest = TransportTest;

Bytes slot_bytes(const responseFrameData* slot) {
    return Bytes(slot->data, slot->data + slot->length);
}

TEST_F(ResponseTest, a_command_and_its_response_copied_into_a_slot) {
    XcpResponder responder;
    const Bytes connectResponse = {0xFF, 0x15, 0xC0, 0x08, 0x08, 0x00, 0x01, 0x01};
    responder.setScript(
        [&](const Bytes&) { return std::vector<Reply>{{datagram({connectResponse}, 0)}}; });
    bring_up(responder);
    transport.writeFrame({0xFF, 0x00});
    responseFrameData* slot = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->status, 0);
    EXPECT_EQ(slot->aux, 0);
    EXPECT_EQ(slot_bytes(slot), connectResponse);
    const std::vector<Command> commands = responder.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].packet, (Bytes{0xFF, 0x00}));
    EXPECT_EQ(commands[0].counter, 0);
}

TEST_F(ResponseTest, a_sequence_of_commands_gets_each_its_own_response) {
    XcpResponder responder;
    responder.setScript([](const Bytes& command) {
        return std::vector<Reply>{{datagram({{0xFF, command[1]}})}};
    });
    bring_up(responder);
    for (uint8_t tag = 0; tag < 20; ++tag) {
        transport.writeFrame({0xFD, tag});
        responseFrameData* slot = nullptr;
        ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0) << int(tag);
        EXPECT_EQ(slot_bytes(slot), (Bytes{0xFF, tag}));
    }
    EXPECT_EQ(response_count(), 1u);
    const std::vector<Command> commands = responder.commands();
    for (std::size_t index = 0; index < commands.size(); ++index) {
        EXPECT_EQ(commands[index].counter, index);
    }
}

struct CountedPid {
    uint8_t pid;
    bool counted;
};

class CountingRule : public TransportTest, public ::testing::WithParamInterface<CountedPid> {};

TEST_P(CountingRule, counts_responses_but_not_daq_packets_or_service_requests) {
    XcpResponder responder;
    // The probe, then a response that is always counted: once that is counted, the probe has
    // been looked at.
    responder.setScript([](const Bytes&) {
        return std::vector<Reply>{{datagram({{GetParam().pid, 0x00}})}, {datagram({{0xFF}})}};
    });
    bring_up(responder);
    transport.writeFrame({0xFD});
    const uint64_t expected = GetParam().counted ? 2 : 1;
    EXPECT_TRUE(eventually([&] { return response_count() >= expected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(response_count(), expected);
}

INSTANTIATE_TEST_SUITE_P(Transport, CountingRule,
                         // From the slave, 0xC0 to 0xFB are DAQ packets (absolute ODT numbers):
                         // the stack reports their datagram by a PID below 0xC0, not counted.
                         ::testing::Values(CountedPid{0xFF, true}, CountedPid{0xFE, true},
                                           CountedPid{0xFD, true}, CountedPid{0xC0, false},
                                           CountedPid{0xFB, false}, CountedPid{0xFC, false},
                                           CountedPid{0xBF, false}),
                         [](const ::testing::TestParamInfo<CountedPid>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "pid_%02X", info.param.pid);
                             return std::string(name);
                         });

struct InFront {
    const char* name;
    std::vector<Bytes> before;  // packets in front of the response, in the same datagram
    int result;
    bool copied;  // the response reached the slot
};

class PacketsInFrontOfTheResponse : public TransportTest,
                                    public ::testing::WithParamInterface<InFront> {};

TEST_P(PacketsInFrontOfTheResponse, are_skipped_or_absorbed_within_the_attempts) {
    XcpResponder responder;
    const Bytes response = {0xFE, 0x22};  // an error response is passed on like a positive one
    responder.setScript([&](const Bytes&) {
        std::vector<Bytes> packets = GetParam().before;
        packets.push_back(response);
        return std::vector<Reply>{{datagram(packets)}};
    });
    bring_up(responder);
    transport.writeFrame({0xFF, 0x00});
    responseFrameData* slot = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport.getReceivedResponseFromQueue(0, &slot), GetParam().result);
    EXPECT_LT(seconds_since(start), 2.0);  // every attempt found a count: no wait ran out
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->status, 0);
    if (GetParam().copied) {
        EXPECT_EQ(slot_bytes(slot), response);
    } else {
        EXPECT_EQ(slot->length, 0u);
    }
}

const Bytes kServiceRequest = {0xFC, 0x01, 'h', 'i'};
const Bytes kEvent = {0xFD, 0x04};
const Bytes kOther = {0xC5, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Transport, PacketsInFrontOfTheResponse,
    ::testing::Values(
        InFront{"nothing", {}, 0, true}, InFront{"one_service_request", {kServiceRequest}, 0, true},
        // Skipping a service request costs no attempt: more of them than attempts still pass.
        InFront{"six_service_requests", std::vector<Bytes>(6, kServiceRequest), 0, true},
        InFront{"one_event", {kEvent}, 0, true},
        InFront{"three_events", std::vector<Bytes>(3, kEvent), 0, true},
        InFront{"events_and_service_requests",
                {kEvent, kServiceRequest, kEvent, kServiceRequest, kServiceRequest},
                0,
                true},
        InFront{"a_packet_of_pid_0xC5", {kOther}, 0, true},
        InFront{"four_events_use_up_the_attempts", std::vector<Bytes>(4, kEvent), XCP_STANDIN_EVENT,
                false}),
    [](const ::testing::TestParamInfo<InFront>& info) { return info.param.name; });

TEST_F(ResponseTest, after_an_event_between_responses_the_exchange_stays_in_step) {
    XcpResponder responder;
    responder.setScript([](const Bytes& command) {
        if (command[1] == 1) {
            return std::vector<Reply>{{datagram({{0xFF, 0x01}})}, {datagram({kEvent})}};
        }
        // Later than the wait, which the event's count lets through at once.
        return std::vector<Reply>{{datagram({{0xFF, command[1]}}), std::chrono::milliseconds(100)}};
    });
    bring_up(responder);
    transport.writeFrame({0xFD, 0x01});
    responseFrameData* slot = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0);
    EXPECT_EQ(slot_bytes(slot), (Bytes{0xFF, 0x01}));
    ASSERT_TRUE(eventually([] { return response_count() == 2; }));
    for (uint8_t tag = 2; tag < 5; ++tag) {
        transport.writeFrame({0xFD, tag});
        ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0) << int(tag);
        EXPECT_EQ(slot_bytes(slot), (Bytes{0xFF, tag}));
    }
}

struct ResponseSize {
    std::size_t length;
    int result;
};

class ResponseLength : public TransportTest, public ::testing::WithParamInterface<ResponseSize> {};

TEST_P(ResponseLength, a_response_larger_than_a_slot_is_not_copied) {
    XcpResponder responder;
    Bytes response(GetParam().length, 0xA5);
    response[0] = 0xFF;
    responder.setScript([&](const Bytes&) { return std::vector<Reply>{{datagram({response})}}; });
    bring_up(responder);
    transport.writeFrame({0xF5, 0xFF});
    responseFrameData* slot = nullptr;
    EXPECT_EQ(transport.getReceivedResponseFromQueue(0, &slot), GetParam().result);
    ASSERT_NE(slot, nullptr);
    if (GetParam().result == 0) {
        EXPECT_EQ(slot->status, 0);
        EXPECT_EQ(slot_bytes(slot), response);
    } else {
        EXPECT_EQ(slot->status, Transport_udp::kPacketOutsideBuffer);
        EXPECT_EQ(slot->length, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, ResponseLength,
                         ::testing::Values(ResponseSize{1536, 0},
                                           ResponseSize{1537, Transport_udp::kPacketOutsideBuffer}),
                         [](const ::testing::TestParamInfo<ResponseSize>& info) {
                             return "bytes_" + std::to_string(info.param.length);
                         });

struct ChannelCase {
    int channel;
    int result;
    double atLeastSeconds;
};

class WaitOnChannel : public TransportTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(WaitOnChannel, times_out_on_unsignalled_channels_and_refuses_bad_ones) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport.rxMsgTimedWait(GetParam().channel), GetParam().result);
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, GetParam().atLeastSeconds);
    EXPECT_LT(elapsed, GetParam().atLeastSeconds + 2.0);
}

INSTANTIATE_TEST_SUITE_P(Transport, WaitOnChannel,
                         ::testing::Values(ChannelCase{1, Transport_udp::kTimedOut, 4.99},
                                           ChannelCase{2, Transport_udp::kTimedOut, 4.99},
                                           ChannelCase{3, Transport_udp::kNoResponse, 0.0},
                                           ChannelCase{-1, Transport_udp::kNoResponse, 0.0}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) {
                             return "channel_" +
                                    std::string(info.param.channel < 0 ? "minus_" : "") +
                                    std::to_string(std::abs(info.param.channel));
                         });

TEST_F(ResponseTest, a_wait_on_a_pending_count_returns_at_once_and_leaves_it) {
    set_response_count(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transport_udp::rxMsgTimedWait(&transport, 0), 0);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(response_count(), 1u);
}

TEST_F(ResponseTest, a_bad_channel_gives_minus_two_without_waiting) {
    const auto start = std::chrono::steady_clock::now();
    for (int channel : {3, -1}) {
        responseFrameData* slot = nullptr;
        EXPECT_EQ(transport.getReceivedResponseFromQueue(channel, &slot),
                  Transport_udp::kNoResponse);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->status, 0);
        EXPECT_EQ(slot->length, 0u);
    }
    EXPECT_LT(seconds_since(start), 1.0);
}

TEST_F(ResponseTest, a_null_out_takes_no_slot_and_does_not_wait) {
    responseFrameData* first = nullptr;
    transport.getReceivedResponseFromQueue(-1, &first);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport.getReceivedResponseFromQueue(0, nullptr), Transport_udp::kNoResponse);
    EXPECT_LT(seconds_since(start), 1.0);
    responseFrameData* next = nullptr;
    transport.getReceivedResponseFromQueue(-1, &next);
    ASSERT_NE(first, nullptr);
    // The next slot in the ring, so the null call took none.
    EXPECT_TRUE(next == first + 1 || next + 7 == first);
}

TEST_F(ResponseTest, nine_calls_hand_out_the_eight_slots_in_turn_then_the_first_again) {
    std::vector<responseFrameData*> slots;
    for (int call = 0; call < 9; ++call) {
        responseFrameData* slot = nullptr;
        transport.getReceivedResponseFromQueue(-1, &slot);
        slots.push_back(slot);
    }
    EXPECT_EQ(slots[8], slots[0]);
    responseFrameData* const base = *std::min_element(slots.begin(), slots.end());
    const std::ptrdiff_t start = slots[0] - base;
    for (std::ptrdiff_t call = 0; call < 8; ++call) {
        EXPECT_EQ(slots[call], base + (start + call) % 8) << call;
    }
}

TEST_F(ResponseTest, with_no_receive_thread_a_pending_count_gets_one_fetch_and_its_code) {
    XcpResponder responder;
    responder.setScript([](const Bytes&) { return std::vector<Reply>{{datagram({kEvent})}}; });
    bring_up(responder);
    transport.writeFrame({0xFD});
    ASSERT_TRUE(eventually([] { return response_count() == 1; }));
    transport.del_receiveThread();
    responseFrameData* slot = nullptr;
    // The event is fetched and released, nothing is copied, no second attempt is made.
    EXPECT_EQ(transport.getReceivedResponseFromQueue(0, &slot), XCP_STANDIN_EVENT);
    EXPECT_EQ(slot->length, 0u);
    EXPECT_EQ(slot->status, 0);
}

struct FrameList {
    const char* name;
    std::vector<frameData> frames;
    Bytes expected;
};

class ResponseFrame : public ::testing::TestWithParam<FrameList> {};

TEST_P(ResponseFrame, is_a_copy_of_the_first_element_or_empty) {
    EXPECT_EQ(Transport_udp::instance().getResponseFrame(GetParam().frames, 0, 0),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, ResponseFrame,
    ::testing::Values(
        FrameList{"empty_list", {}, {}},
        FrameList{"first_element_empty", {frameData{{}, 0}, frameData{{0xFF, 0x01}, 0}}, {}},
        FrameList{"first_element_taken",
                  {frameData{{0xFF, 0x02}, 9}, frameData{{0xFF, 0x03}, 0}},
                  {0xFF, 0x02}}),
    [](const ::testing::TestParamInfo<FrameList>& info) { return info.param.name; });

}  // namespace
}  // namespace transport_test
