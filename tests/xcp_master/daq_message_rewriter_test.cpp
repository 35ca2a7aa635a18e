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

// A list whose samples lie further apart than its counter spans: the arrival gap less the
// counter's step, to the nearest whole counter period, gives the wraps missed, when what is left
// is within a quarter period; when it is not, the sample is stamped by its arrival, and so is
// every later one of the list that needs the host clock.
TEST(DaqMessageRewriter, wraps_missed_between_slow_samples_are_counted_from_the_arrival_gap) {
    struct Sample {
        uint64_t stepTicks;  // the slave's step since the list's previous sample
        int64_t gapNs;       // the arrival gap
        int64_t advanceNs;   // the nanoseconds handed on advance by this
    };
    struct Case {
        const char* name;
        int bytes;
        uint64_t tickNs;
        uint64_t listPeriodNs;  // of the list's event; 0: not known
        std::vector<Sample> samples;
        uint64_t byArrival;  // samples stamped by their arrival
    };
    const Case cases[] = {
        // 2 bytes of 1 us: the counter spans 65.536 ms.
        {"100_ms_list_on_2_bytes_of_1_us",
         2,
         1000,
         100000000,
         {{100000, 100000000, 100000000},
          {100000, 109000000, 100000000},
          {100000, 91000000, 100000000}},
         0},
        {"three_wraps_missed", 2, 1000, 0, {{200000, 200500000, 200000000}}, 0},
        {"residual_just_within_a_quarter_period", 2, 1000, 0, {{100000, 116000000, 100000000}}, 0},
        {"residual_beyond_a_quarter_period_is_stamped_by_arrival_and_so_are_later_samples",
         2,
         1000,
         0,
         {{100000, 117000000, 117000000},
          {100000, 100000000, 100000000},
          {100000, 101000000, 101000000},
          {10000, 10000000, 10000000}},
         3},
        {"gap_within_the_period_is_the_counters", 2, 1000, 0, {{60000, 66000000, 60000000}}, 0},
        // A list known to be faster than half the counter's span keeps to the counter's steps:
        // a long gap is a pause of the receiving side.
        {"fast_list_after_a_pause", 2, 1000, 10000000, {{10000, 140000000, 10000000}}, 0},
        // 1 byte of 1 ms: the counter spans 256 ms.
        {"300_ms_list_on_1_byte_of_1_ms",
         1,
         1000000,
         300000000,
         {{300, 300200000, 300000000}, {300, 299000000, 300000000}},
         0},
        // 1 byte of 10 us: 2.56 ms, far less than four times the arrival jitter.
        {"100_ms_list_on_1_byte_of_10_us",
         1,
         10000,
         100000000,
         {{10000, 101000000, 101000000}, {10000, 99500000, 99500000}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlaveDaqLayout layout;
        layout.timestampBytes = c.bytes;
        layout.tickNs = c.tickNs;
        MeasurementPlan plan = makePlan();
        plan.lists[0].eventPeriodNs = c.listPeriodNs;
        DaqMessageRewriter rewriter(layout, plan, {});
        const uint64_t mask = (uint64_t{1} << (8 * c.bytes)) - 1;
        uint64_t ticks = 1000;
        int64_t host = 5000000000;
        const auto nsHandedOn = [&](uint16_t ctr) {
            Bytes stamp;
            for (int b = 0; b < c.bytes; ++b)
                stamp.push_back(static_cast<uint8_t>((ticks & mask) >> (8 * b)));
            const Bytes out =
                rewrite(rewriter, message(joined({{0, 0}, stamp, {1, 2, 3}}), ctr), host);
            EXPECT_EQ(out.size(), 4u + 2 + 4 + 3);
            return out.size() < 10 ? 0u
                                   : static_cast<uint32_t>(out[6] | (out[7] << 8) | (out[8] << 16) |
                                                           (out[9] << 24));
        };
        uint32_t previous = nsHandedOn(1);
        for (size_t i = 0; i < c.samples.size(); ++i) {
            ticks += c.samples[i].stepTicks;
            host += c.samples[i].gapNs;
            const uint32_t ns = nsHandedOn(static_cast<uint16_t>(i + 2));
            EXPECT_EQ(static_cast<uint32_t>(ns - previous),
                      static_cast<uint32_t>(c.samples[i].advanceNs))
                << "sample " << i;
            previous = ns;
        }
        EXPECT_EQ(rewriter.samplesStampedByArrival(), c.byArrival);
        EXPECT_EQ(rewriter.listsStampedByArrival(), c.byArrival > 0 ? 1u : 0u);
    }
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
        message({0, 0, 0, 0, 1, 2}, 6),  // too short for its timestamp: malformed
        response,
    });
    const Bytes expected = joined(
        {message(joined({{0, 0}, le32(77), {1, 2, 3}}), 1), message({1, 0, 4, 5}, 2), response});
    EXPECT_EQ(rewrite(rewriter, in), expected);
    EXPECT_EQ(rewriter.droppedMessages(), 2u);
    EXPECT_EQ(rewriter.malformedMessages(), 1u);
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

// Absolute ODT numbers run up to 0xFB: past the decoder's border of 0xBF they are DAQ packets
// all the same, turned into the ODT's number within its list.
TEST(DaqMessageRewriter, absolute_odt_numbers_up_to_0xFB_become_relative_ones) {
    SlaveDaqLayout layout;
    layout.idField = IdentificationField::AbsoluteOdt;
    // List 0's ODTs are PIDs 0xBF and 0xC0, list 2's ODT is PID 0xFB.
    DaqMessageRewriter rewriter(layout, makePlan(), {0xBF, 0xFB});
    const Bytes response = message({0xFF, 0x00}, 9);
    const Bytes in = joined({
        message(joined({{0xBF}, le32(500), {1, 2, 3}}), 1),
        message({0xC0, 4, 5}, 2),
        message(joined({{0xFB}, le32(600), {6}}), 3),
        message({0xFA, 7}, 4),  // allocated to no list
        response,
    });
    const Bytes expected = joined({
        message(joined({{0, 0}, le32(500), {1, 2, 3}}), 1),
        message({1, 0, 4, 5}, 2),
        message(joined({{0, 2}, le32(600), {6}}), 3),
        response,
    });
    EXPECT_EQ(rewrite(rewriter, in), expected);
    EXPECT_EQ(rewriter.droppedMessages(), 1u);
    EXPECT_EQ(rewriter.malformedMessages(), 0u);
}

// In the slave's layout (here a WORD list number and 2-byte timestamps of 1 us): a message
// shorter than its header, timestamp and values, or longer than those and 3 fill bytes, is
// malformed; it is dropped and does not move the list's time.
TEST(DaqMessageRewriter, messages_whose_length_does_not_fit_their_odt_are_malformed) {
    SlaveDaqLayout layout;
    layout.idField = IdentificationField::RelativeOdtAbsoluteDaqWord;
    layout.timestampBytes = 2;
    layout.tickNs = 1000;
    struct Case {
        const char* what;
        Bytes packet;
        bool malformed;
    };
    const Case cases[] = {
        {"first ODT, exact", {0, 0, 0, 10, 0, 1, 2, 3}, false},
        {"first ODT, 3 fill bytes", {0, 0, 0, 10, 0, 1, 2, 3, 0xEE, 0xEE, 0xEE}, false},
        {"first ODT, 4 fill bytes", {0, 0, 0, 10, 0, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE}, true},
        {"first ODT, a value short", {0, 0, 0, 10, 0, 1, 2}, true},
        {"first ODT, the timestamp cut", {0, 0, 0, 10}, true},
        {"shorter than the header", {0, 0}, true},
        {"second ODT, exact", {1, 0, 0, 4, 5}, false},
        {"second ODT, short", {1, 0, 0, 4}, true},
        {"second ODT, 4 fill bytes", {1, 0, 0, 4, 5, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DaqMessageRewriter rewriter(layout, makePlan(), {});
        const Bytes out = rewrite(rewriter, message(c.packet, 1));
        EXPECT_EQ(rewriter.malformedMessages(), c.malformed ? 1u : 0u);
        EXPECT_EQ(out.empty(), c.malformed);
        EXPECT_EQ(rewriter.droppedMessages(), 0u);
    }
    // A malformed first ODT does not take part in the list's time: the next good one is placed
    // as if it had not come.
    DaqMessageRewriter rewriter(layout, makePlan(), {});
    rewrite(rewriter, message({0, 0, 0, 10, 0, 1, 2, 3}, 1));
    rewrite(rewriter, message({0, 0, 0, 0xF0, 0xFF}, 2));  // a stamp near the wrap, no values
    EXPECT_EQ(rewrite(rewriter, message({0, 0, 0, 20, 0, 1, 2, 3}, 3)),
              message(joined({{0, 0}, le32(20000), {1, 2, 3}}), 3));
}

}  // namespace
