// The XCP stack stand-in on its own, driven directly on the test thread against a responder on
// loopback: its argument vector, its message framing, the split of received datagrams, what it
// keeps, groups and codes, the DAQ route and the hand-over of buffers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport_udp/daq_recorder.h"
#include "tests/transport_udp/transport_fixture.h"

namespace transport_test {
namespace {

using Arguments = std::vector<std::string>;

Arguments good_arguments(const std::string& host, uint16_t port) {
    return {"-hostname", host,      "-port", std::to_string(port), "-verbose", "0", "-protocol",
            "UDP",       "-client", "1",     "-blocking",          "0"};
}

int init_with(const Arguments& arguments) {
    std::vector<std::string> storage = arguments;
    std::vector<char*> vector;
    for (std::string& text : storage) vector.push_back(text.data());
    return xcpTransportInit(static_cast<int>(vector.size()), vector.data());
}

struct KeptPacket {
    int code;
    Bytes packet;
    uint64_t offset;
    uint64_t bufferLength;
    uint64_t counter;  // reserved1
    uint64_t behind;   // reserved2
};

KeptPacket fetch_kept(int channel = 0) {
    uint8_t* buffer = nullptr;
    uint64_t bufferLength = 0, reserved1 = 0, reserved2 = 0, offset = 0, length = 0;
    KeptPacket kept{};
    kept.code = xcpTransportRxPacketGet(channel, &buffer, &bufferLength, &reserved1, &reserved2,
                                        &offset, &length);
    if (buffer != nullptr) {
        kept.packet.assign(buffer + offset, buffer + offset + length);
        xcpMemFree(buffer);
    }
    kept.offset = offset;
    kept.bufferLength = bufferLength;
    kept.counter = reserved1;
    kept.behind = reserved2;
    return kept;
}

// Every PID that xcpTransportRx reports until it reports nothing.
std::vector<uint8_t> drain_reports() {
    std::vector<uint8_t> pids;
    uint8_t pid = 0;
    while (xcpTransportRx(&pid) == XCP_STANDIN_OK) pids.push_back(pid);
    return pids;
}

class StackStandinTest : public TransportTest {
protected:
    XcpResponder responder;

    // Connects the stand-in to the responder and lets it learn the stand-in's address through
    // one command that it does not answer.
    void connect_silently() {
        responder.setScript([](const Bytes&) { return std::vector<Reply>{}; });
        ASSERT_EQ(init_with(good_arguments("127.0.0.1", responder.port())), XCP_STANDIN_OK);
        const Bytes connect = {0xFF, 0x00};
        ASSERT_EQ(xcpDrvSend(connect.data(), 2), XCP_STANDIN_OK);
        ASSERT_TRUE(responder.waitForCommands(1, std::chrono::seconds(3)));
    }
};

// --- The argument vector ---

struct RefusedVector {
    const char* name;
    Arguments arguments;
    int code;
    std::string line;
};

class RefusedArgumentVector : public StackStandinTest,
                              public ::testing::WithParamInterface<RefusedVector> {};

TEST_P(RefusedArgumentVector, gives_a_code_and_one_line_on_standard_error) {
    ::testing::internal::CaptureStderr();
    const int code = init_with(GetParam().arguments);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, GetParam().code);
    EXPECT_EQ(written, GetParam().line);
    EXPECT_EQ(xcpInit(12, nullptr), XCP_STANDIN_BAD_ARGUMENT);
}

Arguments replaced(Arguments arguments, std::size_t index, const std::string& text) {
    arguments[index] = text;
    return arguments;
}

const Arguments kGood = good_arguments("127.0.0.1", 5555);

INSTANTIATE_TEST_SUITE_P(
    Stack, RefusedArgumentVector,
    ::testing::Values(
        RefusedVector{"unknown_option", replaced(kGood, 10, "-speed"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: unknown option \"-speed\"\n"},
        RefusedVector{"missing_value", Arguments(kGood.begin(), kGood.end() - 1),
                      XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: option \"-blocking\" has no value\n"},
        RefusedVector{"missing_option", Arguments(kGood.begin(), kGood.end() - 2),
                      XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: option \"-blocking\" is missing\n"},
        RefusedVector{"option_twice", replaced(kGood, 10, "-port"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: option \"-port\" given twice\n"},
        RefusedVector{"program_name_in_front",
                      [] {
                          Arguments arguments = kGood;
                          arguments.insert(arguments.begin(), "xcp_task");
                          return arguments;
                      }(),
                      XCP_STANDIN_BAD_ARGUMENT, "xcpTransportInit: unknown option \"xcp_task\"\n"},
        RefusedVector{"port_zero", replaced(kGood, 3, "0"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: port \"0\" is not a number from 1 to 65535\n"},
        RefusedVector{"port_65536", replaced(kGood, 3, "65536"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: port \"65536\" is not a number from 1 to 65535\n"},
        RefusedVector{"port_signed", replaced(kGood, 3, "-1"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: port \"-1\" is not a number from 1 to 65535\n"},
        RefusedVector{"verbose_not_a_number", replaced(kGood, 5, "yes"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: value \"yes\" of option \"-verbose\" is not a number "
                      "from 0 to 65535\n"},
        RefusedVector{"protocol_tcp", replaced(kGood, 7, "TCP"), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: protocol \"TCP\" is not supported, only UDP\n"},
        RefusedVector{"host_empty", replaced(kGood, 1, ""), XCP_STANDIN_BAD_ARGUMENT,
                      "xcpTransportInit: option \"-hostname\" has an empty value\n"},
        RefusedVector{"host_not_a_name", replaced(kGood, 1, "ecu 7"), XCP_STANDIN_HOST_UNRESOLVED,
                      "xcpTransportInit: host name \"ecu 7\" is not a valid host name\n"},
        RefusedVector{"host_label_of_64", replaced(kGood, 1, std::string(64, 'e') + ".lab"),
                      XCP_STANDIN_HOST_UNRESOLVED,
                      "xcpTransportInit: host name \"" + std::string(64, 'e') +
                          ".lab\" is not a valid host name\n"},
        RefusedVector{"host_unresolvable", replaced(kGood, 1, "no-such-ecu.invalid"),
                      XCP_STANDIN_HOST_UNRESOLVED,
                      "xcpTransportInit: host \"no-such-ecu.invalid\" cannot be resolved: "
                      "reserved name\n"}),
    [](const ::testing::TestParamInfo<RefusedVector>& info) { return info.param.name; });

TEST_F(StackStandinTest, a_refused_vector_leaves_the_transport_down) {
    ::testing::internal::CaptureStderr();
    EXPECT_NE(init_with(replaced(kGood, 7, "TCP")), XCP_STANDIN_OK);
    ::testing::internal::GetCapturedStderr();
    const Arguments good = good_arguments("127.0.0.1", 5555);
    std::vector<std::string> storage = good;
    std::vector<char*> vector;
    for (std::string& text : storage) vector.push_back(text.data());
    EXPECT_EQ(xcpInit(12, vector.data()), XCP_STANDIN_NOT_READY);
    const Bytes packet = {0xFF, 0x00};
    EXPECT_EQ(xcpDrvSend(packet.data(), 2), XCP_STANDIN_NOT_READY);
    uint8_t pid = 0;
    EXPECT_EQ(xcpTransportRx(&pid), XCP_STANDIN_NOT_READY);
}

struct AcceptedHost {
    const char* name;
    const char* host;
    int family;  // of the responder that must get the packet; 0: resolution only
};

class AcceptedHostName : public StackStandinTest,
                         public ::testing::WithParamInterface<AcceptedHost> {};

TEST_P(AcceptedHostName, is_resolved_and_connected) {
    XcpResponder server(GetParam().family == 0 ? AF_INET : GetParam().family);
    if (!server.bound()) GTEST_SKIP() << "no loopback of this address family";
    Arguments arguments = good_arguments(GetParam().host, server.port());
    arguments[7] = "udp";
    ::testing::internal::CaptureStderr();
    const int code = init_with(arguments);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(code, XCP_STANDIN_OK);
    std::vector<std::string> storage = arguments;
    std::vector<char*> vector;
    for (std::string& text : storage) vector.push_back(text.data());
    EXPECT_EQ(xcpInit(12, vector.data()), XCP_STANDIN_OK);
    if (GetParam().family == 0) return;
    const Bytes getStatus = {0xFD};
    ASSERT_EQ(xcpDrvSend(getStatus.data(), 1), XCP_STANDIN_OK);
    ASSERT_TRUE(server.waitForCommands(1, std::chrono::seconds(3)));
    EXPECT_EQ(server.commands()[0].packet, getStatus);
}

INSTANTIATE_TEST_SUITE_P(Stack, AcceptedHostName,
                         ::testing::Values(AcceptedHost{"ipv4_literal", "127.0.0.1", AF_INET},
                                           AcceptedHost{"ipv6_literal", "::1", AF_INET6},
                                           AcceptedHost{"name", "localhost", 0}),
                         [](const ::testing::TestParamInfo<AcceptedHost>& info) {
                             return info.param.name;
                         });

TEST_F(StackStandinTest, the_vector_is_recorded_as_received) {
    ASSERT_EQ(init_with(good_arguments("127.0.0.1", responder.port())), XCP_STANDIN_OK);
    ASSERT_EQ(xcp_standin_init_argument_count(), 12);
    EXPECT_STREQ(xcp_standin_init_argument(0), "-hostname");
    EXPECT_STREQ(xcp_standin_init_argument(11), "0");
    EXPECT_EQ(xcp_standin_init_argument(12), nullptr);
    EXPECT_EQ(xcp_standin_init_argument(-1), nullptr);
}

// --- Sending ---

TEST_F(StackStandinTest, each_packet_leaves_as_one_message_with_its_length_and_a_rising_counter) {
    connect_silently();
    Bytes large(300, 0x5A);
    large[0] = 0xF5;  // UPLOAD-like command of 300 bytes: LEN 0x012C
    const Bytes single = {0xFE};
    ASSERT_EQ(xcpDrvSend(large.data(), 300), XCP_STANDIN_OK);
    ASSERT_EQ(xcpDrvSend(single.data(), 1), XCP_STANDIN_OK);
    ASSERT_TRUE(responder.waitForCommands(3, std::chrono::seconds(3)));
    const std::vector<Bytes> raw = responder.rawDatagrams();
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0], (Bytes{0x02, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    Bytes expectedLarge = {0x2C, 0x01, 0x01, 0x00};
    expectedLarge.insert(expectedLarge.end(), large.begin(), large.end());
    EXPECT_EQ(raw[1], expectedLarge);
    EXPECT_EQ(raw[2], (Bytes{0x01, 0x00, 0x02, 0x00, 0xFE}));
    EXPECT_EQ(stack_counters().messagesSent, 3u);
}

TEST_F(StackStandinTest, an_empty_or_oversized_packet_is_not_sent) {
    connect_silently();
    const Bytes packet(XCP_STANDIN_MAX_SEND_PACKET + 1, 0xFF);
    EXPECT_EQ(xcpDrvSend(packet.data(), 0), XCP_STANDIN_BAD_ARGUMENT);
    EXPECT_EQ(xcpDrvSend(nullptr, 1), XCP_STANDIN_BAD_ARGUMENT);
    EXPECT_EQ(xcpDrvSend(packet.data(), XCP_STANDIN_MAX_SEND_PACKET + 1), XCP_STANDIN_BAD_ARGUMENT);
    EXPECT_EQ(stack_counters().messagesSent, 1u);
}

TEST_F(StackStandinTest, the_counter_starts_again_at_zero_after_a_transport_reset) {
    connect_silently();
    xcpTransportReset();
    ASSERT_EQ(init_with(good_arguments("127.0.0.1", responder.port())), XCP_STANDIN_OK);
    const Bytes packet = {0xFD};
    ASSERT_EQ(xcpDrvSend(packet.data(), 1), XCP_STANDIN_OK);
    ASSERT_TRUE(responder.waitForCommands(2, std::chrono::seconds(3)));
    EXPECT_EQ(responder.commands()[1].counter, 0);
}

// --- Splitting received datagrams ---

struct SplitCase {
    const char* name;
    Bytes datagram;
    std::vector<uint8_t> reported;  // PIDs, in order: 0xFC and up each, DAQ once per datagram
    std::vector<Bytes> kept;        // packets kept for xcpTransportRxPacketGet
    bool toDaqHandler;              // the whole datagram goes to the handler
    uint64_t cut;
};

Bytes concatenated(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

class DatagramSplit : public StackStandinTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(DatagramSplit, reports_keeps_and_routes_only_whole_messages) {
    connect_silently();
    DaqRecorder recorder;
    recorder.attach();
    const SplitCase& split = GetParam();
    ASSERT_TRUE(responder.send(split.datagram));
    EXPECT_EQ(drain_reports(), split.reported);
    for (const Bytes& expected : split.kept) EXPECT_EQ(fetch_kept().packet, expected);
    const xcp_standin_counters counters = stack_counters();
    EXPECT_EQ(counters.packetsKept, split.kept.size());
    EXPECT_EQ(counters.messagesCut, split.cut);
    if (split.toDaqHandler) {
        EXPECT_EQ(recorder.datagrams(), std::vector<Bytes>{split.datagram});
    } else {
        EXPECT_EQ(recorder.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stack, DatagramSplit,
    ::testing::Values(
        SplitCase{"two_daq_packets_and_a_response",
                  datagram({{0x00, 0x02, 0x11}, {0x01, 0x02}, {0xFF, 0x07}}),
                  {0x00, 0xFF},
                  {{0xFF, 0x07}},
                  true,
                  0},
        SplitCase{"pids_0xBF_to_0xFB_are_daq_and_0xFC_is_kept",
                  datagram({{0xBF}, {0xC0, 0x01}, {0xFB}, {0xFC, 0x00}}),
                  {0xBF, 0xFC},
                  {{0xFC, 0x00}},
                  true,
                  0},
        // Absolute ODT numbers: a first DAQ PID of 0xC0 or more must not reach the transport,
        // which would count it as a response.
        SplitCase{"a_datagram_of_absolute_odt_numbers_past_0xC0_is_reported_below_it",
                  datagram({{0xC0, 0x01}, {0xFB, 0x02}, {0xFF, 0x03}}),
                  {0x00, 0xFF},
                  {{0xFF, 0x03}},
                  true,
                  0},
        SplitCase{"responses_only_go_nowhere_else",
                  datagram({{0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x20}}),
                  {0xFC, 0xFD, 0xFE},
                  {{0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x20}},
                  false,
                  0},
        SplitCase{"length_zero_ends_the_walk_without_a_cut",
                  concatenated({message({0xFE, 0x20}), message({}), message({0xFF, 0x01})}),
                  {0xFE},
                  {{0xFE, 0x20}},
                  false,
                  0},
        SplitCase{"packet_running_past_the_end_is_dropped",
                  concatenated({message({0xFF, 0x01}), Bytes{0x0A, 0x00, 0x00, 0x00, 0xFF, 0x02}}),
                  {0xFF},
                  {{0xFF, 0x01}},
                  false,
                  1},
        SplitCase{"header_cut_short_is_dropped",
                  concatenated({message({0xFE, 0x22}), Bytes{0x01, 0x00}}),
                  {0xFE},
                  {{0xFE, 0x22}},
                  false,
                  1},
        SplitCase{"daq_datagram_with_a_cut_tail_is_routed_unmodified",
                  concatenated({message({0x05, 0x00, 0xAA}), Bytes{0x40, 0x00, 0x01, 0x00, 0x06}}),
                  {0x05},
                  {},
                  true,
                  1},
        SplitCase{"nothing_but_a_cut_message",
                  Bytes{0x64, 0x00, 0x00, 0x00, 0xFF, 0x00},
                  {},
                  {},
                  false,
                  1},
        // The DAQ intake counts it as cut: a first message whose LEN runs past its datagram.
        SplitCase{"nothing_but_a_cut_daq_message_goes_to_the_daq_handler",
                  Bytes{0x64, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01},
                  {},
                  {},
                  true,
                  1},
        SplitCase{"a_lone_length_zero_message", message({}), {}, {}, false, 0}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST_F(StackStandinTest, a_datagram_of_the_largest_udp_size_reaches_the_handler_whole) {
    connect_silently();
    DaqRecorder recorder;
    recorder.attach();
    // 65535 less the IPv4 and UDP headers: one message of 65503 packet bytes.
    Bytes packet(65503);
    for (std::size_t index = 0; index < packet.size(); ++index) {
        packet[index] = static_cast<uint8_t>(index * 7);
    }
    packet[0] = 0x10;
    const Bytes largest = message(packet, 9);
    ASSERT_EQ(largest.size(), 65507u);
    ASSERT_TRUE(responder.send(largest));
    EXPECT_EQ(drain_reports(), std::vector<uint8_t>{0x10});
    EXPECT_EQ(recorder.datagrams(), std::vector<Bytes>{largest});
}

// --- Groups, codes and what is handed over ---

struct GroupCase {
    Bytes packet;
    int group;
};

class PacketGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(PacketGroup, is_given_with_the_pid) {
    uint8_t pid = 0x55;
    const Bytes& packet = GetParam().packet;
    EXPECT_EQ(
        xcpIndentifyPacketGroupId(packet.empty() ? nullptr : packet.data(), packet.size(), &pid),
        GetParam().group);
    EXPECT_EQ(pid, packet.empty() ? 0 : packet[0]);
}

INSTANTIATE_TEST_SUITE_P(Stack, PacketGroup,
                         ::testing::Values(GroupCase{{0xFC, 0x01},
                                                     XCP_STANDIN_GROUP_SERVICE_REQUEST},
                                           GroupCase{{0xFF}, XCP_STANDIN_GROUP_RESPONSE},
                                           GroupCase{{0xFE, 0x20}, XCP_STANDIN_GROUP_ERROR},
                                           GroupCase{{0x00, 0x01}, XCP_STANDIN_GROUP_DAQ},
                                           GroupCase{{0xBF}, XCP_STANDIN_GROUP_DAQ},
                                           GroupCase{{0xFD, 0x00}, XCP_STANDIN_GROUP_NOT_PASSED_ON},
                                           GroupCase{{0xC0}, XCP_STANDIN_GROUP_DAQ},
                                           GroupCase{{0xFB}, XCP_STANDIN_GROUP_DAQ},
                                           GroupCase{{}, XCP_STANDIN_GROUP_NOT_PASSED_ON}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) {
                             const Bytes& packet = info.param.packet;
                             if (packet.empty()) return std::string("no_packet");
                             char name[16];
                             std::snprintf(name, sizeof name, "pid_%02X", packet[0]);
                             return std::string(name);
                         });

TEST_F(StackStandinTest, kept_packets_come_as_whole_messages_with_codes_by_kind) {
    connect_silently();
    ASSERT_TRUE(
        responder.send(datagram({{0xFF, 0x01}, {0xFD, 0x02}, {0xFE, 0x03}, {0xFC, 0x00}}, 40)));
    EXPECT_EQ(drain_reports(), (std::vector<uint8_t>{0xFF, 0xFD, 0xFE, 0xFC}));
    const std::array<int, 4> codes = {XCP_STANDIN_OK, XCP_STANDIN_EVENT, XCP_STANDIN_OK,
                                      XCP_STANDIN_OK};
    const std::array<Bytes, 4> packets = {Bytes{0xFF, 0x01}, Bytes{0xFD, 0x02}, Bytes{0xFE, 0x03},
                                          Bytes{0xFC, 0x00}};
    for (std::size_t index = 0; index < codes.size(); ++index) {
        const KeptPacket kept = fetch_kept();
        EXPECT_EQ(kept.code, codes[index]) << index;
        EXPECT_EQ(kept.packet, packets[index]) << index;
        EXPECT_EQ(kept.offset, 4u);
        EXPECT_EQ(kept.bufferLength, 6u);
        EXPECT_EQ(kept.counter, 40 + index);
        EXPECT_EQ(kept.behind, 3 - index);
    }
    const xcp_standin_counters counters = stack_counters();
    EXPECT_EQ(counters.buffersHandedOver, 4u);
    EXPECT_EQ(counters.buffersReleased, 4u);
}

TEST_F(StackStandinTest, a_fetch_waits_for_a_packet_that_is_kept_later) {
    connect_silently();
    KeptPacket kept{};
    std::thread fetcher([&] { kept = fetch_kept(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(responder.send(datagram({{0xFF, 0x42}})));
    EXPECT_EQ(drain_reports(), std::vector<uint8_t>{0xFF});
    fetcher.join();
    EXPECT_EQ(kept.code, XCP_STANDIN_OK);
    EXPECT_EQ(kept.packet, (Bytes{0xFF, 0x42}));
}

TEST_F(StackStandinTest, channels_other_than_zero_hold_nothing_and_bad_ones_are_refused) {
    connect_silently();
    const auto start = std::chrono::steady_clock::now();
    for (int channel : {1, 2}) {
        const KeptPacket kept = fetch_kept(channel);
        EXPECT_EQ(kept.code, XCP_STANDIN_NOTHING);
        EXPECT_TRUE(kept.packet.empty());
    }
    for (int channel : {3, -1}) EXPECT_EQ(fetch_kept(channel).code, XCP_STANDIN_BAD_ARGUMENT);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(xcpTransportRxPacketGet(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              XCP_STANDIN_BAD_ARGUMENT);
}

TEST_F(StackStandinTest, beyond_the_keep_limit_the_oldest_packet_is_discarded) {
    connect_silently();
    std::vector<Bytes> responses;
    for (int index = 0; index <= XCP_STANDIN_KEPT_PACKETS_MAX; ++index) {
        responses.push_back(
            {0xFF, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)});
    }
    ASSERT_TRUE(responder.send(datagram(responses)));
    EXPECT_EQ(drain_reports().size(), responses.size());
    const xcp_standin_counters counters = stack_counters();
    EXPECT_EQ(counters.packetsKept, responses.size());
    EXPECT_EQ(counters.keptPacketsDropped, 1u);
    EXPECT_EQ(fetch_kept().packet, responses[1]);
}

TEST_F(StackStandinTest, without_a_handler_daq_datagrams_wait_whole_for_xcpGetFrame) {
    connect_silently();
    const std::vector<Bytes> sent = {datagram({{0x00, 0x01}, {0x01, 0x01}}, 100),
                                     datagram({{0x02, 0x01}, {0xFF}}, 102)};
    for (const Bytes& bytes : sent) ASSERT_TRUE(responder.send(bytes));
    drain_reports();
    for (const Bytes& expected : sent) {
        uint8_t* buffer = nullptr;
        uint64_t length = 0;
        ASSERT_EQ(xcpGetFrame(&buffer, &length), XCP_STANDIN_OK);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(Bytes(buffer, buffer + length), expected);
        xcpMemFree(buffer);
    }
    uint8_t* buffer = reinterpret_cast<uint8_t*>(&buffer);
    uint64_t length = 7;
    EXPECT_EQ(xcpGetFrame(&buffer, &length), XCP_STANDIN_NOTHING);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(stack_counters().daqDatagramsQueued, 2u);
}

TEST_F(StackStandinTest, the_driver_hands_out_one_packet_per_call) {
    connect_silently();
    ASSERT_TRUE(responder.send(datagram({{0xFF, 0x01}, {0x03, 0x04, 0x05}})));
    Bytes big(3000, 0xFF);
    ASSERT_TRUE(responder.send(datagram({big, {0xFE, 0x31}})));
    std::array<uint8_t, 2048> buffer{};
    uint32_t length = 0;
    ASSERT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_OK);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), (Bytes{0xFF, 0x01}));
    ASSERT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_OK);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), (Bytes{0x03, 0x04, 0x05}));
    EXPECT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_TOO_LONG);
    ASSERT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_OK);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), (Bytes{0xFE, 0x31}));
    EXPECT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_NOTHING);
    EXPECT_EQ(stack_counters().driverReceiveCalls, 5u);
}

TEST_F(StackStandinTest, an_input_flush_throws_away_everything_not_handed_over) {
    connect_silently();
    ASSERT_TRUE(responder.send(datagram({{0xFF, 0x01}, {0x00, 0x01}})));
    uint8_t pid = 0;
    ASSERT_EQ(xcpTransportRx(&pid), XCP_STANDIN_OK);        // kept, queued, one PID still to report
    ASSERT_TRUE(responder.send(datagram({{0xFF, 0x02}})));  // waiting in the socket
    EXPECT_EQ(XcpTransportFlushInput(), XCP_STANDIN_OK);
    EXPECT_EQ(xcpTransportRx(&pid), XCP_STANDIN_NOTHING);
    uint8_t* buffer = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(xcpGetFrame(&buffer, &length), XCP_STANDIN_NOTHING);
    ASSERT_TRUE(responder.send(datagram({{0xFF, 0x03}})));
    EXPECT_EQ(drain_reports(), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(fetch_kept().packet, (Bytes{0xFF, 0x03}));
}

// A master that accounts for every packet from the slave's address learns how many a flush threw
// away without keeping them: those it took from the socket and the rest of a datagram the driver
// had not read to its end.
TEST_F(StackStandinTest, an_input_flush_counts_the_packets_it_throws_away_unkept) {
    connect_silently();
    ASSERT_TRUE(responder.send(datagram({{0xC5}, {0xFD, 0x00}})));
    std::array<uint8_t, 2048> buffer{};
    uint32_t length = 0;
    ASSERT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_OK);
    ASSERT_TRUE(responder.send(datagram({{0xFF, 0x02}, {0xC5}, {0x00, 0x01}})));
    EXPECT_EQ(XcpTransportFlushInput(), XCP_STANDIN_OK);
    const xcp_standin_counters counters = stack_counters();
    EXPECT_EQ(counters.packetsFlushed, 4u);
    EXPECT_EQ(counters.packetsKept, 0u);
    EXPECT_EQ(xcpDrvRecvUnknownSize(buffer.data(), &length, 2048), XCP_STANDIN_NOTHING);
}

TEST_F(StackStandinTest, the_handler_survives_the_resets_of_a_setup_and_null_clears_it) {
    connect_silently();
    DaqRecorder recorder;
    recorder.attach();
    xcpReset();
    xcpTransportReset();
    ASSERT_EQ(init_with(good_arguments("127.0.0.1", responder.port())), XCP_STANDIN_OK);
    const Bytes packet = {0xFD};
    ASSERT_EQ(xcpDrvSend(packet.data(), 1), XCP_STANDIN_OK);
    ASSERT_TRUE(responder.waitForCommands(2, std::chrono::seconds(3)));
    const Bytes daq = datagram({{0x07, 0x00}});
    ASSERT_TRUE(responder.send(daq));
    drain_reports();
    EXPECT_EQ(recorder.datagrams(), std::vector<Bytes>{daq});
    xcp_standin_set_daq_handler(nullptr, nullptr);
    ASSERT_TRUE(responder.send(daq));
    drain_reports();
    EXPECT_EQ(recorder.size(), 1u);
    EXPECT_EQ(stack_counters().daqDatagramsQueued, 1u);
}

}  // namespace
}  // namespace transport_test
