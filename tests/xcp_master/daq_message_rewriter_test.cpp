// The DAQ message rewriter: every identification field, timestamps of 1, 2 and 4 bytes in any
// unit, predefined lists, fill bytes, and what it passes on or drops.
#include <gtest/gtest.h>

#include <vector>

#include "xcp_master/daq_message_rewriter.h"

namespace {

using namespace xcptask;
using Bytes = std::vector<uint8_t>;
using xcp::IdentificationField;

// List 0: ODT 0 of 3 bytes, ODT 1 of 2; list 2: ODT 0 of 1 byte.
MeasurementPlan makePlan() {
    MeasurementPlan plan;
    PlannedList fast;
    fast.daqList = 0;
    fast.odts = {PackedOdt{{0}, 3}, PackedOdt{{1}, 2}};
    PlannedList slow;
    slow.daqList = 2;
    slow.odts = {PackedOdt{{0}, 1}};
    plan.lists = {fast, slow};
    return plan;
}

Bytes message(const Bytes& packet, uint16_t ctr) {
    Bytes m{static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8),
            static_cast<uint8_t>(ctr), static_cast<uint8_t>(ctr >> 8)};
    m.insert(m.end(), packet.begin(), packet.end());
    return m;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes rewrite(DaqMessageRewriter& rewriter, const Bytes& datagram, int64_t hostNs = 0) {
    const auto out = rewriter.rewrite(datagram.data(), datagram.size(), hostNs);
    return Bytes(out.begin(), out.end());
}

TEST(DaqMessageRewriter, every_identification_field_becomes_relative_odt_and_list_byte) {
    struct Case {
        const char* name;
        IdentificationField field;
        xcp::ByteOrder order;
        int firstDynamicList;
        std::vector<uint8_t> firstPids;
        Bytes odt0Header, odt1Header, slowHeader;
    };
    const Case cases[] = {
        {"relative_byte_from_min_daq_2",
         IdentificationField::RelativeOdtAbsoluteDaqByte,
         xcp::ByteOrder::Intel,
         2,
         {},
         {0x00, 0x02},
         {0x01, 0x02},
         {0x00, 0x04}},
        {"relative_word_intel",
         IdentificationField::RelativeOdtAbsoluteDaqWord,
         xcp::ByteOrder::Intel,
         0,
         {},
         {0x00, 0x00, 0x00},
         {0x01, 0x00, 0x00},
         {0x00, 0x02, 0x00}},
        {"relative_word_motorola",
         IdentificationField::RelativeOdtAbsoluteDaqWord,
         xcp::ByteOrder::Motorola,
         0,
         {},
         {0x00, 0x00, 0x00},
         {0x01, 0x00, 0x00},
         {0x00, 0x00, 0x02}},
        {"relative_byte_motorola",
         IdentificationField::RelativeOdtAbsoluteDaqByte,
         xcp::ByteOrder::Motorola,
         0,
         {},
         {0x00, 0x00},
         {0x01, 0x00},
         {0x00, 0x02}},
        {"aligned_word_from_min_daq_1",
         IdentificationField::RelativeOdtAbsoluteDaqWordAligned,
         xcp::ByteOrder::Intel,
         1,
         {},
         {0x00, 0xAA, 0x01, 0x00},
         {0x01, 0xAA, 0x01, 0x00},
         {0x00, 0xAA, 0x03, 0x00}},
        {"absolute_odt",
         IdentificationField::AbsoluteOdt,
         xcp::ByteOrder::Intel,
         0,
         {5, 9},
         {0x05},
         {0x06},
         {0x09}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlaveDaqLayout layout;
        layout.idField = c.field;
        layout.byteOrder = c.order;
        layout.firstDynamicList = c.firstDynamicList;
        DaqMessageRewriter rewriter(layout, makePlan(), c.firstPids);
        // The slave's timestamps follow its byte order; the decoder's are least significant
        // byte first.
        const auto stamp = [&c](uint32_t v) {
            return c.order == xcp::ByteOrder::Motorola ? be32(v) : le32(v);
        };
        const Bytes in = joined({message(joined({c.odt0Header, stamp(1000), {1, 2, 3}}), 7),
                                 message(joined({c.odt1Header, {4, 5}}), 8),
                                 message(joined({c.slowHeader, stamp(2000), {6}}), 9)});
        const Bytes expected =
            joined({message(joined({{0, 0}, le32(1000), {1, 2, 3}}), 7), message({1, 0, 4, 5}, 8),
                    message(joined({{0, 2}, le32(2000), {6}}), 9)});
        EXPECT_EQ(rewrite(rewriter, in), expected);
        EXPECT_EQ(rewriter.droppedMessages(), 0u);
    }
}

TEST(DaqMessageRewriter, short_counters_of_any_unit_become_nanoseconds_across_their_wraps) {
    struct Case {
        const char* name;
        int bytes;
        uint64_t tickNs;
        std::vector<uint32_t> raw;
        std::vector<uint32_t> ns;
    };
    const Case cases[] = {
        {"one_byte_of_1_ms",
         1,
         1000000,
         {250, 255, 3, 10},
         {250000000, 255000000, 259000000, 266000000}},
        {"two_bytes_of_10_us", 2, 10000, {65530, 2, 100}, {655300000, 655380000, 656360000}},
        // 4 bytes of 1 us: the nanoseconds wrap at 2^32 and only their low 32 bits go on.
        {"four_bytes_of_1_us",
         4,
         1000,
         {4294967, 4294968, 4294969},
         {4294967000u, static_cast<uint32_t>(4294968000ULL), static_cast<uint32_t>(4294969000ULL)}},
        {"two_bytes_of_500_ns_ticks", 2, 500, {65535, 1}, {32767500, 32768500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlaveDaqLayout layout;
        layout.timestampBytes = c.bytes;
        layout.tickNs = c.tickNs;
        DaqMessageRewriter rewriter(layout, makePlan(), {});
        int64_t host = 1000;
        for (size_t i = 0; i < c.raw.size(); ++i) {
            Bytes stamp;
            for (int b = 0; b < c.bytes; ++b)
                stamp.push_back(static_cast<uint8_t>(c.raw[i] >> (8 * b)));
            const Bytes in = message(joined({{0, 0}, stamp, {1, 2, 3}}), 1);
            EXPECT_EQ(rewrite(rewriter, in, host),
                      message(joined({{0, 0}, le32(c.ns[i]), {1, 2, 3}}), 1))
                << "packet " << i;
            host += 1000;
        }
    }
}

TEST(DaqMessageRewriter, a_motorola_slaves_timestamps_are_read_most_significant_byte_first) {
    struct Case {
        const char* name;
        IdentificationField field;
        int bytes;
        uint64_t tickNs;
        std::vector<Bytes> stamps;  // as the slave sends them
        std::vector<uint32_t> ns;   // what the decoder gets, least significant byte first
    };
    const Bytes byteHeader = {0x00, 0x00};
    const Case cases[] = {
        // One byte has no order; the wrap is still counted.
        {"one_byte_of_1_ms",
         IdentificationField::RelativeOdtAbsoluteDaqByte,
         1,
         1000000,
         {{0xFA}, {0xFF}, {0x03}},
         {250000000, 255000000, 259000000}},
        {"two_bytes_of_10_us_across_the_wrap",
         IdentificationField::RelativeOdtAbsoluteDaqByte,
         2,
         10000,
         {{0xFF, 0xFA}, {0x00, 0x02}, {0x01, 0x00}},
         {655300000, 655380000, 657920000}},
        {"two_bytes_of_1_us_with_a_word_list_number",
         IdentificationField::RelativeOdtAbsoluteDaqWord,
         2,
         1000,
         {{0x12, 0x34}, {0x12, 0x3E}},
         {4660000, 4670000}},
        // The plain Motorola slave: 4 bytes of 1 ns, across the 32-bit wrap.
        {"four_bytes_of_1_ns",
         IdentificationField::RelativeOdtAbsoluteDaqByte,
         4,
         1,
         {{0x12, 0x34, 0x56, 0x78}, {0xFF, 0xFF, 0xFF, 0x00}, {0x00, 0x00, 0x01, 0x00}},
         {0x12345678u, 0xFFFFFF00u, 0x00000100u}},
        {"four_bytes_of_1_us_aligned_word",
         IdentificationField::RelativeOdtAbsoluteDaqWordAligned,
         4,
         1000,
         {{0x00, 0x41, 0x89, 0x37}, {0x00, 0x41, 0x89, 0x38}},
         {4294967000u, static_cast<uint32_t>(4294968000ULL)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlaveDaqLayout layout;
        layout.idField = c.field;
        layout.byteOrder = xcp::ByteOrder::Motorola;
        layout.timestampBytes = c.bytes;
        layout.tickNs = c.tickNs;
        ASSERT_FALSE(layout.isDecoderLayout());
        DaqMessageRewriter rewriter(layout, makePlan(), {});
        Bytes header = byteHeader;
        if (c.field == IdentificationField::RelativeOdtAbsoluteDaqWord) header = {0x00, 0x00, 0x00};
        if (c.field == IdentificationField::RelativeOdtAbsoluteDaqWordAligned) {
            header = {0x00, 0x00, 0x00, 0x00};
        }
        int64_t host = 1000;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            const Bytes in = message(joined({header, c.stamps[i], {1, 2, 3}}), 1);
            EXPECT_EQ(rewrite(rewriter, in, host),
                      message(joined({{0, 0}, le32(c.ns[i]), {1, 2, 3}}), 1))
                << "packet " << i;
            host += 1000;
        }
        EXPECT_EQ(rewriter.droppedMessages(), 0u);
    }
}

TEST(DaqMessageRewriter, a_lists_first_timestamp_is_placed_in_the_other_lists_turn) {
    // 1-byte counter of 1 ms: list 0 has counted past a wrap (260 ms) when list 2 first sends 5,
    // 2 ms after list 0's last message on the host clock: that is 261 ms, not 5 ms.
    SlaveDaqLayout layout;
    layout.timestampBytes = 1;
    layout.tickNs = 1000000;
    DaqMessageRewriter rewriter(layout, makePlan(), {});
    rewrite(rewriter, message({0, 0, 250, 1, 2, 3}, 1), 0);
    rewrite(rewriter, message({0, 0, 4, 1, 2, 3}, 2), 10000000);
    EXPECT_EQ(rewrite(rewriter, message({0, 2, 5, 6}, 3), 12000000),
              message(joined({{0, 2}, le32(261000000), {6}}), 3));
}

TEST(DaqMessageRewriter, a_late_message_steps_back_instead_of_a_whole_turn) {
    SlaveDaqLayout layout;
    layout.timestampBytes = 2;
    layout.tickNs = 1000;  // the counter turns every 65.536 ms
    DaqMessageRewriter rewriter(layout, makePlan(), {});
    rewrite(rewriter, message({0, 0, 0x10, 0x27, 1, 2, 3}, 1), 0);  // 10000 us
    // 9000 us, seen 1 ms later: sampled before the previous message.
    EXPECT_EQ(rewrite(rewriter, message({0, 0, 0x28, 0x23, 1, 2, 3}, 2), 1000000),
              message(joined({{0, 0}, le32(9000000), {1, 2, 3}}), 2));
    EXPECT_EQ(rewrite(rewriter, message({0, 0, 0xF8, 0x2A, 1, 2, 3}, 3), 2000000),
              message(joined({{0, 0}, le32(11000000), {1, 2, 3}}), 3));
}

TEST(DaqMessageRewriter, fill_bytes_are_left_out_and_other_messages_pass_or_are_dropped) {
    SlaveDaqLayout layout;
    layout.idField = IdentificationField::RelativeOdtAbsoluteDaqWordAligned;
    DaqMessageRewriter rewriter(layout, makePlan(), {});
    const Bytes response = message({0xFF, 0x40, 0, 0, 0, 0}, 4);
    const Bytes in = joined({
        message(joined({{0, 0, 0, 0}, le32(77), {1, 2, 3}, {0xEE}}), 1),  // one fill byte
        message({1, 0, 0, 0, 4, 5, 0xEE, 0xEE}, 2),                       // two fill bytes
        message({0, 0, 1, 0, 9}, 3),                                      // list 1: not planned
        message({2, 0, 0, 0, 9}, 5),                                      // ODT 2: not allocated
        message({0, 0, 0, 0, 1, 2}, 6),  // too short for its timestamp
        response,
    });
    const Bytes expected = joined(
        {message(joined({{0, 0}, le32(77), {1, 2, 3}}), 1), message({1, 0, 4, 5}, 2), response});
    EXPECT_EQ(rewrite(rewriter, in), expected);
    EXPECT_EQ(rewriter.droppedMessages(), 3u);
    // A cut message at the end is passed on for the intake to report.
    const Bytes cut = {10, 0, 1, 0, 0, 0};
    EXPECT_EQ(rewrite(rewriter, cut), cut);
}

TEST(DaqMessageRewriter, a_len_0_message_and_what_follows_it_pass_on_as_received) {
    SlaveDaqLayout layout;
    layout.timestampBytes = 1;
    layout.tickNs = 1000000;
    DaqMessageRewriter rewriter(layout, makePlan(), {});
    const Bytes rest = joined({{0, 0, 2, 0}, message({0, 0, 6, 1, 2, 3}, 3)});
    EXPECT_EQ(rewrite(rewriter, joined({message({0, 0, 5, 1, 2, 3}, 1), rest})),
              joined({message(joined({{0, 0}, le32(5000000), {1, 2, 3}}), 1), rest}));
    EXPECT_EQ(rewriter.droppedMessages(), 0u);
}

}  // namespace
