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
        {"ERR_CMD_BUSY answers", xcp::GET_STATUS, {0xFE, 0x10}, ResponseFit::Answers},
        {"the last code XCP defines", xcp::GET_STATUS, {0xFE, 0x35}, ResponseFit::Answers},
        {"an error code XCP does not define",
         xcp::GET_STATUS,
         {0xFE, 0xB4},
         ResponseFit::UnknownError},
        {"error 0x7A", xcp::GET_DAQ_CLOCK, {0xFE, 0x7A}, ResponseFit::UnknownError},
        {"a code between the defined ones", xcp::CONNECT, {0xFE, 0x13}, ResponseFit::UnknownError},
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

TEST(ResponseMatch, an_answer_is_numbered_after_what_the_slave_sent_before_the_command) {
    struct Case {
        const char* what;
        uint16_t ctr;
        uint16_t after;
        int64_t sinceNs;
        double rate;
        bool follows;
    };
    const Case cases[] = {
        {"the next counter", 41, 40, 0, 0, true},
        {"a repeated answer repeats its CTR", 40, 40, 0, 0, false},
        {"an earlier answer", 35, 40, 0, 0, false},
        {"across the wrap", 2, 65530, 0, 0, true},
        {"a few messages to others in between", 45, 40, 0, 0, true},
        {"far ahead of a slave that sends only answers", 40 + 300, 40, 0, 0, false},
        {"after a second of DAQ at 1000 a second", 40 + 2400, 40, 1'000'000'000, 1000, true},
        {"further than the slave can have sent", 40 + 3000, 40, 1'000'000'000, 1000, false},
        {"half the counter's range on is behind", 40 + 40000, 40, 0, 1e9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answerFollows(c.ctr, c.after, c.sinceNs, c.rate), c.follows);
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
