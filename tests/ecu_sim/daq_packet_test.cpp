// DAQ packet layout (identification field, timestamp placement, entries), packing into
// datagrams, the CTR that counts every message, and the trouble options on real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/ecu_sim/slave_fixture.h"
#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/datagram_packer.h"
#include "tools/ecu_sim/eth_frame.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/transmitter.h"
#include "tools/ecu_sim/udp_socket.h"

namespace ecusim::testing {
namespace {

using namespace xcp;
namespace cmd = commands;

Bytes signalBytes(const char* name, uint64_t t, ByteOrder order) {
    const SignalInfo* signal = findSignal(name);
    Bytes bytes(a2lTypeSize(signal->type));
    encodeSignal(*signal, t, order, bytes.data());
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// List 0, time-stamped, prescaler `prescaler`: ODT 0 = counter_u16, counter_u8; ODT 1 =
// counter_u32. List 1 without timestamp: ODT 0 = counter_u64. Both on event_1ms, running.
void configureTwoLists(SlaveHarness& harness, uint8_t prescaler = 1) {
    const ByteOrder o = harness.order();
    harness.expectPositive(cmd::connect());
    harness.expectPositive(cmd::plain(CC_FREE_DAQ));
    harness.expectPositive(cmd::allocDaq(2, o));
    harness.expectPositive(cmd::allocOdt(0, 2, o));
    harness.expectPositive(cmd::allocOdt(1, 1, o));
    harness.expectPositive(cmd::allocOdtEntry(0, 0, 2, o));
    harness.expectPositive(cmd::allocOdtEntry(0, 1, 1, o));
    harness.expectPositive(cmd::allocOdtEntry(1, 0, 1, o));
    harness.expectPositive(cmd::setDaqPtr(0, 0, 0, o));
    addEntry(harness, "counter_u16");
    addEntry(harness, "counter_u8");
    harness.expectPositive(cmd::setDaqPtr(0, 1, 0, o));
    addEntry(harness, "counter_u32");
    harness.expectPositive(cmd::setDaqPtr(1, 0, 0, o));
    addEntry(harness, "counter_u64");
    harness.expectPositive(cmd::setDaqListMode(DAQ_MODE_TIMESTAMP, 0, 0, prescaler, 0, o));
    harness.expectPositive(cmd::setDaqListMode(0, 1, 0, 1, 0, o));
    harness.expectPositive(cmd::startStopDaqList(START_STOP_SELECT, 0, o));
    harness.expectPositive(cmd::startStopDaqList(START_STOP_SELECT, 1, o));
    harness.expectPositive(cmd::startStopSynch(SYNCH_START_SELECTED));
}

class DaqPacketLayout : public ::testing::TestWithParam<ByteOrder> {};

TEST_P(DaqPacketLayout, timestamp_only_in_the_first_odt_of_a_time_stamped_list) {
    const ByteOrder order = GetParam();
    SlaveHarness harness(order);
    configureTwoLists(harness);
    std::array<ListCounters, 2> counters{};
    CapturingSink sink;
    constexpr uint64_t t = 0x1'2345'6789ULL;  // above 2^32: the packet carries the low 32 bits

    EXPECT_EQ(sampleEventCycle(0, t, harness.slave->daq(), harness.memory, sink, counters), 3u);

    ASSERT_EQ(sink.packets.size(), 3u);
    // The timestamp and the values both follow the ECU's byte order.
    const Bytes stamp =
        order == ByteOrder::Intel ? Bytes{0x89, 0x67, 0x45, 0x23} : Bytes{0x23, 0x45, 0x67, 0x89};
    EXPECT_EQ(sink.packets[0], concat({{0x00, 0x00},
                                       stamp,
                                       signalBytes("counter_u16", t, order),
                                       signalBytes("counter_u8", t, order)}));
    EXPECT_EQ(sink.packets[1], concat({{0x01, 0x00}, signalBytes("counter_u32", t, order)}));
    EXPECT_EQ(sink.packets[2], concat({{0x00, 0x01}, signalBytes("counter_u64", t, order)}));
    EXPECT_EQ(counters[0].samples, 1u);
    EXPECT_EQ(counters[0].messages, 2u);
    EXPECT_EQ(counters[1].messages, 1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, DaqPacketLayout,
                         ::testing::Values(ByteOrder::Intel, ByteOrder::Motorola),
                         [](const auto& info) {
                             return info.param == ByteOrder::Intel ? "intel" : "motorola";
                         });

TEST(DaqPacketLayout, other_event_channels_sample_nothing) {
    SlaveHarness harness;
    configureTwoLists(harness);
    std::array<ListCounters, 2> counters{};
    CapturingSink sink;
    EXPECT_EQ(sampleEventCycle(1, 1000, harness.slave->daq(), harness.memory, sink, counters), 0u);
    EXPECT_TRUE(sink.packets.empty());
}

TEST(DaqPacketLayout, prescaler_samples_every_nth_cycle_from_the_first) {
    SlaveHarness harness;
    configureTwoLists(harness, 3);
    std::array<ListCounters, 2> counters{};
    CapturingSink sink;
    std::vector<size_t> list0Packets;
    for (uint64_t cycle = 0; cycle < 7; ++cycle) {
        sink.packets.clear();
        sampleEventCycle(0, cycle * 1'000'000, harness.slave->daq(), harness.memory, sink,
                         counters);
        size_t count = 0;
        for (const Bytes& packet : sink.packets) count += packet[1] == 0;
        list0Packets.push_back(count);
    }
    EXPECT_EQ(list0Packets, (std::vector<size_t>{2, 0, 0, 2, 0, 0, 2}));
    EXPECT_EQ(counters[0].samples, 3u);
    EXPECT_EQ(counters[1].samples, 7u);
}

struct Message {
    uint16_t ctr;
    Bytes packet;
};

std::vector<Message> messagesOf(std::span<const uint8_t> datagram, bool* whole = nullptr) {
    std::vector<Message> messages;
    const bool complete = forEachMessage(datagram, [&](const EthMessage& m) {
        messages.push_back({m.ctr, Bytes(m.packet.begin(), m.packet.end())});
    });
    if (whole) *whole = complete;
    return messages;
}

struct PackCase {
    std::string name;
    size_t datagramSize;
    size_t maxMessages;
    std::vector<size_t> expectedPerDatagram;
};

void PrintTo(const PackCase& c, std::ostream* out) { *out << c.name; }

class Packing : public ::testing::TestWithParam<PackCase> {};

// Ten packets of 10 bytes (14 with their header).
TEST_P(Packing, puts_as_many_messages_into_a_datagram_as_fit) {
    const PackCase& c = GetParam();
    DatagramPacker packer(c.datagramSize, c.maxMessages, 8);
    for (uint16_t i = 0; i < 10; ++i) {
        uint8_t* packet = packer.append(10, static_cast<uint16_t>(100 + i));
        ASSERT_NE(packet, nullptr);
        std::fill(packet, packet + 10, static_cast<uint8_t>(i));
    }
    ASSERT_EQ(packer.datagramCount(), c.expectedPerDatagram.size());
    uint16_t ctr = 100;
    for (size_t d = 0; d < packer.datagramCount(); ++d) {
        bool whole = false;
        const auto messages = messagesOf(packer.datagram(d), &whole);
        EXPECT_TRUE(whole);
        EXPECT_LE(packer.datagram(d).size(), c.datagramSize);
        ASSERT_EQ(messages.size(), c.expectedPerDatagram[d]);
        for (const Message& m : messages) {
            EXPECT_EQ(m.ctr, ctr);
            EXPECT_EQ(m.packet, Bytes(10, static_cast<uint8_t>(ctr - 100)));
            ++ctr;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Packing,
                         ::testing::Values(PackCase{"size_64_holds_4", 64, 0, {4, 4, 2}},
                                           PackCase{"size_56_holds_4_exactly", 56, 0, {4, 4, 2}},
                                           PackCase{"size_55_holds_3", 55, 0, {3, 3, 3, 1}},
                                           PackCase{"pack_limit_2", 1472, 2, {2, 2, 2, 2, 2}},
                                           PackCase{"one_datagram_for_all", 1472, 0, {10}}),
                         [](const auto& info) { return info.param.name; });

TEST(Packing, refuses_when_the_batch_is_full_and_when_a_packet_cannot_fit) {
    DatagramPacker packer(32, 1, 2);
    EXPECT_EQ(packer.append(29, 0), nullptr);  // 4 + 29 > 32
    EXPECT_NE(packer.append(28, 0), nullptr);
    EXPECT_NE(packer.append(1, 1), nullptr);
    EXPECT_EQ(packer.append(1, 2), nullptr);
    packer.clear();
    EXPECT_EQ(packer.datagramCount(), 0u);
    EXPECT_NE(packer.append(1, 3), nullptr);
    EXPECT_EQ(packer.datagramCount(), 1u);
}

struct FrameCase {
    std::string name;
    Bytes datagram;
    size_t messages;
    bool whole;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class FrameWalk : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameWalk, takes_messages_up_to_the_first_bad_one) {
    bool whole = true;
    EXPECT_EQ(messagesOf(GetParam().datagram, &whole).size(), GetParam().messages);
    EXPECT_EQ(whole, GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, FrameWalk,
    ::testing::Values(
        FrameCase{"empty", {}, 0, true},
        FrameCase{"two_messages", {1, 0, 0, 0, 0xFF, 2, 0, 1, 0, 0xFE, 0x20}, 2, true},
        FrameCase{"cut_header", {1, 0, 0, 0, 0xFF, 2, 0}, 1, false},
        FrameCase{"length_past_the_end", {1, 0, 0, 0, 0xFF, 3, 0, 1, 0, 0xFE, 0x20}, 1, false},
        FrameCase{"length_zero", {0, 0, 0, 0, 1, 0, 1, 0, 0xFF}, 0, false}),
    [](const auto& info) { return info.param.name; });

// A transmitter on one loopback socket and a receiving socket for it.
class TransmitterOnSockets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sender.open(0x7F000001, 0, error)) << error;
        ASSERT_TRUE(receiver.open(0x7F000001, 0, error)) << error;
    }

    std::vector<Bytes> receiveAll() {
        std::vector<Bytes> datagrams;
        Bytes buffer(65536);
        while (receiver.waitReadable(std::chrono::milliseconds(200))) {
            Endpoint from;
            const auto length = receiver.receive(buffer, from);
            if (!length) continue;
            datagrams.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(*length));
        }
        return datagrams;
    }

    static void fill(Transmitter& transmitter, size_t packets) {
        for (size_t i = 0; i < packets; ++i) {
            uint8_t* packet = transmitter.reservePacket(6);
            ASSERT_NE(packet, nullptr);
            std::fill(packet, packet + 6, uint8_t{0});
            packet[1] = 1;  // a DAQ packet: ODT 0 of list 1
        }
    }

    UdpSocket sender;
    UdpSocket receiver;
};

TEST_F(TransmitterOnSockets, ctr_counts_daq_messages_and_responses_in_sending_order) {
    Transmitter transmitter(sender, 1472, 0, {});
    transmitter.setDestination(receiver.local());
    fill(transmitter, 5);
    transmitter.sendResponse(Bytes{0xFF, 0x00}, receiver.local());
    fill(transmitter, 3);
    transmitter.flush();

    const auto datagrams = receiveAll();
    ASSERT_EQ(datagrams.size(), 3u);
    std::vector<size_t> perDatagram;
    std::vector<uint16_t> ctrs;
    for (const Bytes& datagram : datagrams) {
        const auto messages = messagesOf(datagram);
        perDatagram.push_back(messages.size());
        for (const Message& m : messages) ctrs.push_back(m.ctr);
    }
    EXPECT_EQ(perDatagram, (std::vector<size_t>{5, 1, 3}));
    EXPECT_EQ(ctrs, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(messagesOf(datagrams[1])[0].packet, (Bytes{0xFF, 0x00}));
    EXPECT_EQ(transmitter.counters().daqMessages, 8u);
    EXPECT_EQ(transmitter.counters().responses, 1u);
    EXPECT_EQ(transmitter.counters().datagrams, 3u);
}

TEST_F(TransmitterOnSockets, ctr_wraps_after_65535) {
    Transmitter transmitter(sender, 65507, 0, {});
    transmitter.setDestination(receiver.local());
    for (int i = 0; i < 65535; ++i) {
        ASSERT_NE(transmitter.reservePacket(2), nullptr);
        if (i % 4096 == 4095) transmitter.flush();
    }
    transmitter.flush();
    EXPECT_EQ(transmitter.nextCtr(), 65535);
    fill(transmitter, 2);
    transmitter.flush();
    EXPECT_EQ(transmitter.nextCtr(), 1);
}

struct TroubleCase {
    std::string name;
    TroubleOptions trouble;
    std::vector<uint16_t> expectedCtrs;  // of whole DAQ messages received, in arrival order
    uint64_t SendCounters::*counter;
    uint64_t expectedCount;
};

void PrintTo(const TroubleCase& c, std::ostream* out) { *out << c.name; }

class Trouble : public TransmitterOnSockets, public ::testing::WithParamInterface<TroubleCase> {};

// Four DAQ datagrams of one message each, in one flush, then a response.
TEST_P(Trouble, shapes_daq_datagrams_and_leaves_responses_alone) {
    Transmitter transmitter(sender, 1472, 1, GetParam().trouble);
    transmitter.setDestination(receiver.local());
    fill(transmitter, 4);
    transmitter.flush();
    transmitter.sendResponse(Bytes{0xFF}, receiver.local());
    transmitter.releaseHeld();

    std::vector<uint16_t> ctrs;
    bool responseSeen = false;
    for (const Bytes& datagram : receiveAll()) {
        for (const Message& m : messagesOf(datagram)) {
            if (m.packet[0] == PID_RES) {
                responseSeen = true;
                EXPECT_EQ(m.ctr, 4);
            } else {
                ctrs.push_back(m.ctr);
            }
        }
    }
    EXPECT_TRUE(responseSeen);
    EXPECT_EQ(ctrs, GetParam().expectedCtrs);
    EXPECT_EQ(transmitter.counters().*(GetParam().counter), GetParam().expectedCount);
}

TroubleOptions only(double TroubleOptions::*share) {
    TroubleOptions options;
    options.*share = 1.0;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Shares, Trouble,
    ::testing::Values(
        TroubleCase{"none", {}, {0, 1, 2, 3}, &SendCounters::daqDatagrams, 4},
        TroubleCase{"drop_all", only(&TroubleOptions::dropShare), {}, &SendCounters::dropped, 4},
        TroubleCase{"duplicate_all",
                    only(&TroubleOptions::duplicateShare),
                    {0, 0, 1, 1, 2, 2, 3, 3},
                    &SendCounters::duplicated,
                    4},
        // A cut datagram of one 10-byte message has no whole message left.
        TroubleCase{
            "truncate_all", only(&TroubleOptions::truncateShare), {}, &SendCounters::truncated, 4},
        // One datagram is held at a time: 0 waits for 1; 2 finds the buffer still in use.
        TroubleCase{"reorder_all",
                    only(&TroubleOptions::reorderShare),
                    {1, 0, 2, 3},
                    &SendCounters::reordered,
                    1}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransmitterOnSockets, held_datagram_follows_the_next_flush) {
    Transmitter transmitter(sender, 1472, 1, only(&TroubleOptions::reorderShare));
    transmitter.setDestination(receiver.local());
    fill(transmitter, 1);
    transmitter.flush();  // held
    fill(transmitter, 1);
    transmitter.flush();  // sent, then the held one
    std::vector<uint16_t> ctrs;
    for (const Bytes& datagram : receiveAll()) {
        for (const Message& m : messagesOf(datagram)) ctrs.push_back(m.ctr);
    }
    EXPECT_EQ(ctrs, (std::vector<uint16_t>{1, 0}));
}

TEST(TroubleDraws, shares_hold_over_many_datagrams_and_repeat_with_the_seed) {
    TroubleOptions options;
    options.dropShare = 0.25;
    options.seed = 42;
    TroubleShaper first(options);
    TroubleShaper second(options);
    size_t dropped = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool drop = first.fateOf(100).drop;
        EXPECT_EQ(drop, second.fateOf(100).drop);
        dropped += drop;
    }
    EXPECT_NEAR(static_cast<double>(dropped) / 20000, 0.25, 0.02);
}

TEST(TroubleDraws, chosen_datagrams_are_dropped_by_their_number_without_a_draw) {
    TroubleOptions options;
    options.dropDatagrams = {{2, 2}, {5, 7}};
    TroubleShaper shaper(options);
    std::vector<int> dropped;
    for (int number = 1; number <= 10; ++number) {
        const DatagramFate fate = shaper.fateOf(100);
        if (fate.drop) dropped.push_back(number);
        EXPECT_FALSE(fate.duplicate || fate.reorder || fate.length != 100);
    }
    EXPECT_EQ(dropped, (std::vector<int>{2, 5, 6, 7}));
}

}  // namespace
}  // namespace ecusim::testing
