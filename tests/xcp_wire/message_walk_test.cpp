// The XCP-on-Ethernet message walk: which messages it hands out, how each datagram ends, what it
// leaves as the rest. Every datagram is walked in a heap block of exactly its size, so that
// AddressSanitizer reports any read outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "xcp_wire/message_walk.h"

namespace {

using xcp_wire::Ending;
using xcp_wire::Message;
using xcp_wire::MessageWalk;
using Bytes = std::vector<uint8_t>;

Bytes message(uint16_t ctr, const Bytes& packet) {
    Bytes out{static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8),
              static_cast<uint8_t>(ctr), static_cast<uint8_t>(ctr >> 8)};
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Seen {
    uint16_t ctr;
    Bytes packet;
    bool operator==(const Seen&) const = default;
};

struct Walked {
    std::vector<Seen> messages;
    Ending ending = Ending::Walking;
    bool cut = false;
    size_t restOffset = 0;  // where the rest starts, from the datagram's start
    size_t restSize = 0;
};

// Walks a copy of `datagram` in a block of exactly its size; checks what must hold of every
// message and of the walk after its end.
Walked walk(const Bytes& datagram) {
    const auto block = std::make_unique<uint8_t[]>(datagram.size());
    std::copy(datagram.begin(), datagram.end(), block.get());
    const uint8_t* const data = block.get();
    MessageWalk w(data, datagram.size());
    Walked out;
    Message m{};
    const uint8_t* expectedHeader = data;
    while (w.next(m)) {
        EXPECT_EQ(w.ending(), Ending::Walking);
        EXPECT_EQ(m.header, expectedHeader);
        EXPECT_EQ(m.packet, m.header + xcp_wire::MESSAGE_HEADER_SIZE);
        EXPECT_GE(m.length, 1u);
        EXPECT_EQ(m.bytes().size(), xcp_wire::MESSAGE_HEADER_SIZE + m.length);
        EXPECT_EQ(m.pid(), m.packet[0]);
        expectedHeader = m.packet + m.length;
        out.messages.push_back({m.counter, Bytes(m.packet, m.packet + m.length)});
    }
    out.ending = w.ending();
    out.cut = w.cut();
    out.restOffset = static_cast<size_t>(w.rest().data() - data);
    out.restSize = w.rest().size();
    // The rest starts where the last message ended and runs to the datagram's end.
    EXPECT_EQ(w.rest().data(), expectedHeader);
    EXPECT_EQ(out.restOffset + out.restSize, datagram.size());
    // An ended walk stays ended, the same way.
    EXPECT_FALSE(w.next(m));
    EXPECT_EQ(w.ending(), out.ending);
    return out;
}

struct WalkCase {
    std::string name;
    Bytes datagram;
    std::vector<Seen> messages;
    Ending ending;
    size_t restOffset;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

const Bytes kOne = message(7, {0x01, 0x00, 0xAA});  // 7 bytes
const Bytes kTwo = message(8, {0xFF});              // 5 bytes
const Bytes kLen0 = {0x00, 0x00, 0x09, 0x00};

std::vector<WalkCase> cases() {
    Bytes largest(0xFFFF, 0x5A);
    largest[0] = 0x10;
    Bytes largestShort = message(3, largest);
    largestShort.pop_back();
    return {
        {"empty_datagram", {}, {}, Ending::Whole, 0},
        {"one_whole_message", kOne, {{7, {0x01, 0x00, 0xAA}}}, Ending::Whole, 7},
        {"two_whole_messages_in_order",
         concat({kOne, kTwo}),
         {{7, {0x01, 0x00, 0xAA}}, {8, {0xFF}}},
         Ending::Whole,
         12},
        {"len_0_first_ends_the_walk_before_anything",
         concat({kLen0, kOne}),
         {},
         Ending::ZeroLength,
         0},
        {"len_0_in_the_middle_keeps_what_came_before",
         concat({kOne, kLen0, kTwo}),
         {{7, {0x01, 0x00, 0xAA}}},
         Ending::ZeroLength,
         7},
        {"len_0_last", concat({kOne, kLen0}), {{7, {0x01, 0x00, 0xAA}}}, Ending::ZeroLength, 7},
        {"len_0_before_a_cut_header_is_no_cut", concat({kLen0, {0x01}}), {}, Ending::ZeroLength, 0},
        {"len_one_beyond_the_end_cuts_the_message",
         concat({kOne, {0x03, 0x00, 0x01, 0x00, 0xC1, 0xC2}}),
         {{7, {0x01, 0x00, 0xAA}}},
         Ending::CutMessage,
         7},
        {"len_beyond_the_end_drops_the_whole_messages_behind_it_too",
         concat({{0x20, 0x00, 0x01, 0x00}, kOne, kTwo}),
         {},
         Ending::CutMessage,
         0},
        {"header_alone_with_len_1", {0x01, 0x00, 0x00, 0x00}, {}, Ending::CutMessage, 0},
        {"cut_header_of_1_byte",
         concat({kOne, {0x01}}),
         {{7, {0x01, 0x00, 0xAA}}},
         Ending::CutHeader,
         7},
        {"cut_header_of_2_bytes",
         concat({kOne, {0x01, 0x00}}),
         {{7, {0x01, 0x00, 0xAA}}},
         Ending::CutHeader,
         7},
        {"cut_header_of_3_bytes",
         concat({kOne, {0x01, 0x00, 0x05}}),
         {{7, {0x01, 0x00, 0xAA}}},
         Ending::CutHeader,
         7},
        {"cut_header_alone", {0x00, 0x00, 0x00}, {}, Ending::CutHeader, 0},
        {"maximal_len_whole", message(3, largest), {{3, largest}}, Ending::Whole, 4 + 0xFFFF},
        {"maximal_len_one_byte_short", largestShort, {}, Ending::CutMessage, 0},
        {"ctr_read_least_significant_byte_first",
         message(0xABCD, {0x02}),
         {{0xABCD, {0x02}}},
         Ending::Whole,
         5},
    };
}

class MessageWalkCases : public ::testing::TestWithParam<WalkCase> {};

TEST_P(MessageWalkCases, hands_out_the_whole_messages_and_ends_in_one_way) {
    const WalkCase& c = GetParam();
    const Walked w = walk(c.datagram);
    EXPECT_EQ(w.messages, c.messages);
    EXPECT_EQ(w.ending, c.ending);
    EXPECT_EQ(w.cut, c.ending == Ending::CutMessage || c.ending == Ending::CutHeader);
    EXPECT_EQ(w.restOffset, c.restOffset);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, MessageWalkCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Every prefix of a datagram of three messages: whole exactly at the messages' ends, a cut header
// with 1 to 3 bytes behind one, a cut message otherwise; never a message that is not whole.
TEST(MessageWalk, every_prefix_of_a_datagram_ends_by_what_is_left_of_it) {
    const Bytes full = concat({kOne, kTwo, message(9, Bytes(20, 0x33))});
    const std::vector<size_t> ends = {0, 7, 12, 12 + 24};
    for (size_t size = 0; size <= full.size(); ++size) {
        SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
        const Walked w = walk(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(size)));
        size_t whole = 0;
        while (whole + 1 < ends.size() && ends[whole + 1] <= size) ++whole;
        EXPECT_EQ(w.messages.size(), whole);
        const size_t left = size - ends[whole];
        const Ending expected = left == 0  ? Ending::Whole
                                : left < 4 ? Ending::CutHeader
                                           : Ending::CutMessage;
        EXPECT_EQ(w.ending, expected);
        EXPECT_EQ(w.restOffset, ends[whole]);
    }
}

TEST(MessageWalk, a_null_datagram_of_no_bytes_is_whole) {
    MessageWalk w(nullptr, 0);
    Message m{};
    EXPECT_FALSE(w.next(m));
    EXPECT_EQ(w.ending(), Ending::Whole);
    EXPECT_TRUE(w.rest().empty());
}

}  // namespace
