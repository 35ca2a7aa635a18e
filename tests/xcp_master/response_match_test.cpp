// Which packet answers which command.
#include <gtest/gtest.h>

#include <vector>

#include "xcp_master/response_match.h"
#include "xcp_master/xcp_protocol.h"

namespace {

using namespace xcptask;

TEST(ResponseMatch, a_packet_answers_a_command_only_when_it_can_be_its_answer) {
    struct Case {
        const char* what;
        uint8_t command;
        std::vector<uint8_t> packet;
        ResponseFit fit;
    };
    const Case cases[] = {
        {"CONNECT's full answer", xcp::CONNECT, {0xFF, 4, 0, 8, 0, 1, 1, 1}, ResponseFit::Answers},
        {"a bare positive response is too short for CONNECT",
         xcp::CONNECT,
         {0xFF},
         ResponseFit::TooShort},
        {"GET_STATUS needs six bytes", xcp::GET_STATUS, {0xFF, 0, 0, 0, 0}, ResponseFit::TooShort},
        {"START_STOP_DAQ_LIST needs FIRST_PID",
         xcp::START_STOP_DAQ_LIST,
         {0xFF},
         ResponseFit::TooShort},
        {"a bare positive response answers ALLOC_DAQ",
         xcp::ALLOC_DAQ,
         {0xFF},
         ResponseFit::Answers},
        {"an error packet with its code answers anything",
         xcp::CONNECT,
         {0xFE, 0x24},
         ResponseFit::Answers},
        {"an error packet without a code", xcp::FREE_DAQ, {0xFE}, ResponseFit::TooShort},
        {"an event", xcp::FREE_DAQ, {0xFD, 0x00}, ResponseFit::NotAResponse},
        {"a C5 packet", xcp::START_STOP_SYNCH, {0xC5}, ResponseFit::NotAResponse},
        {"a DAQ packet", xcp::GET_STATUS, {0x00, 0x01, 2, 3, 4, 5}, ResponseFit::NotAResponse},
        {"nothing", xcp::DISCONNECT, {}, ResponseFit::NotAResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitResponse(c.command, c.packet), c.fit);
    }
}

TEST(ResponseMatch, packets_are_described_by_their_first_bytes_and_length) {
    EXPECT_EQ(describePacket(std::vector<uint8_t>{0xC5}), "C5 (1 byte)");
    EXPECT_EQ(describePacket(std::vector<uint8_t>{0xFF, 0x00, 0x10}), "FF 00 10 (3 bytes)");
    EXPECT_EQ(describePacket(std::vector<uint8_t>(10, 0xAB)),
              "AB AB AB AB AB AB AB AB ... (10 bytes)");
    EXPECT_EQ(describePacket(std::vector<uint8_t>{}), "(0 bytes)");
}

}  // namespace
