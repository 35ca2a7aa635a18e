// The DAQ datagram route: datagrams holding DAQ packets reach the stand-in's handler (or, with
// none set, Transport_udp::getFrame) whole, once and in order, while commands are answered on
// the same socket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/transport_udp/daq_recorder.h"
#include "tests/transport_udp/transport_fixture.h"

namespace transport_test {
namespace {

constexpr uint32_t kStreamDatagrams = 2000;

// Two DAQ packets of ODTs 0 and 1 of DAQ list 0, each carrying the 32-bit sequence number.
Bytes stream_datagram(uint32_t sequence) {
    const Bytes value = {static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                         static_cast<uint8_t>(sequence >> 16),
                         static_cast<uint8_t>(sequence >> 24)};
    Bytes first = {0x00, 0x00};
    first.insert(first.end(), value.begin(), value.end());
    Bytes second = {0x01, 0x00};
    second.insert(second.end(), value.begin(), value.end());
    return datagram({first, second}, static_cast<uint16_t>(sequence * 2));
}

// Sends the stream from its own thread, as the slave does, without waiting for anything.
void stream(XcpResponder& responder, std::atomic<bool>& failed) {
    for (uint32_t sequence = 0; sequence < kStreamDatagrams; ++sequence) {
        if (!responder.send(stream_datagram(sequence))) failed.store(true);
        // A pause now and then keeps the stream within any receive buffer size.
        if (sequence % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

using DaqRouteTest = TransportTest;

TEST_F(DaqRouteTest, daq_datagrams_reach_the_handler_once_and_in_order_beside_commands) {
    XcpResponder responder;
    // Each response comes in one datagram with a DAQ packet of ODT 3 in front of it.
    responder.setScript([](const Bytes& command) {
        return std::vector<Reply>{{datagram({{0x03, 0x00, command[1]}, {0xFF, command[1]}})}};
    });
    DaqRecorder recorder;
    recorder.attach();
    bring_up(responder);
    transport.writeFrame({0xFD, 0});
    responseFrameData* slot = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0);

    std::atomic<bool> failed{false};
    std::thread slave(stream, std::ref(responder), std::ref(failed));
    constexpr uint8_t kCommands = 50;
    for (uint8_t tag = 1; tag < kCommands; ++tag) {
        transport.writeFrame({0xFD, tag});
        ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0) << int(tag);
        EXPECT_EQ(Bytes(slot->data, slot->data + slot->length), (Bytes{0xFF, tag}));
    }
    slave.join();
    ASSERT_FALSE(failed.load());
    EXPECT_TRUE(eventually([&] { return recorder.size() >= kStreamDatagrams + kCommands; }));

    const std::vector<Bytes> received = recorder.datagrams();
    EXPECT_EQ(received.size(), kStreamDatagrams + kCommands);
    uint32_t nextSequence = 0;
    uint8_t nextTag = 0;
    for (const Bytes& bytes : received) {
        ASSERT_GE(bytes.size(), 5u);
        if (bytes[4] == 0x03) {
            EXPECT_EQ(bytes, datagram({{0x03, 0x00, nextTag}, {0xFF, nextTag}}));
            ++nextTag;
        } else {
            EXPECT_EQ(bytes, stream_datagram(nextSequence));
            ++nextSequence;
        }
    }
    EXPECT_EQ(nextSequence, kStreamDatagrams);
    EXPECT_EQ(nextTag, kCommands);
    // All on the receive thread.
    const std::vector<std::thread::id> callers = recorder.threads();
    for (const std::thread::id& caller : callers) {
        EXPECT_EQ(caller, callers.front());
        EXPECT_NE(caller, std::this_thread::get_id());
    }
    EXPECT_EQ(stack_counters().daqDatagramsQueued, 0u);
}

TEST_F(DaqRouteTest, without_a_handler_getFrame_pumps_the_datagrams_in_order) {
    XcpResponder responder;
    bring_up(responder);
    transport.writeFrame({0xFF, 0x00});
    responseFrameData* slot = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0);

    std::atomic<bool> failed{false};
    std::thread slave(stream, std::ref(responder), std::ref(failed));
    std::vector<Bytes> pumped;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pumped.size() < kStreamDatagrams && std::chrono::steady_clock::now() < deadline) {
        std::vector<uint8_t> frame;
        if (transport.getFrame(frame) == 0) pumped.push_back(std::move(frame));
    }
    slave.join();
    ASSERT_FALSE(failed.load());
    ASSERT_EQ(pumped.size(), kStreamDatagrams);
    for (uint32_t sequence = 0; sequence < kStreamDatagrams; ++sequence) {
        EXPECT_EQ(pumped[sequence], stream_datagram(sequence)) << sequence;
    }
    // Nothing more: the frame is left alone.
    std::vector<uint8_t> frame = {0xAA};
    EXPECT_EQ(transport.getFrame(frame), XCP_STANDIN_NOTHING);
    EXPECT_EQ(frame, (std::vector<uint8_t>{0xAA}));
}

}  // namespace
}  // namespace transport_test
