// Loss accounting from the CTR sequence, and the DAQ datagram route into the intake.
#include <gtest/gtest.h>

#include <vector>

#include "xcp_master/ctr_sequence.h"
#include "xcp_master/daq_intake.h"
#include "xcp_master/daq_message_length.h"
#include "xcp_master/daq_message_rewriter.h"

namespace {

using namespace xcptask;

TEST(CtrSequence, losses_reordering_duplicates_and_wraps) {
    struct Case {
        const char* what;
        std::vector<uint16_t> ctrs;
        uint64_t lost;
        uint64_t outOfOrder;
        uint64_t duplicates;
    };
    std::vector<uint16_t> longRun;
    for (uint32_t i = 0; i < 200000; ++i) longRun.push_back(static_cast<uint16_t>(i * 1));
    const Case cases[] = {
        {"contiguous", {10, 11, 12, 13}, 0, 0, 0},
        {"across the wrap", {65533, 65534, 65535, 0, 1}, 0, 0, 0},
        {"two missing", {1, 2, 5, 6}, 2, 0, 0},
        {"missing across the wrap", {65534, 1}, 2, 0, 0},
        {"swapped pair fills its gap", {1, 2, 4, 3, 5}, 0, 1, 0},
        {"late arrival before the first", {5, 6, 4, 7}, 0, 1, 0},
        {"duplicate", {1, 2, 2, 3}, 0, 0, 1},
        {"late duplicate", {1, 2, 3, 2, 4}, 0, 0, 1},
        {"gap, then one of it arrives late", {1, 5, 3, 6, 7}, 2, 1, 0},
        {"three wraps, nothing lost", longRun, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CtrSequence s;
        for (uint16_t ctr : c.ctrs) s.observe(ctr);
        EXPECT_EQ(s.lost(), c.lost);
        EXPECT_EQ(s.outOfOrder(), c.outOfOrder);
        EXPECT_EQ(s.duplicates(), c.duplicates);
        EXPECT_EQ(s.observed(), c.ctrs.size());
    }
}

TEST(CtrSequence, a_jump_beyond_the_window_counts_everything_skipped) {
    CtrSequence s;
    s.observe(0);
    s.observe(30000);  // within half the range: forward
    EXPECT_EQ(s.lost(), 29999u);
    s.observe(30000);  // still recognised as a duplicate after the big step
    EXPECT_EQ(s.duplicates(), 1u);
    s.observe(1);  // older than the window: taken as a late arrival
    EXPECT_EQ(s.lost(), 29998u);
}

std::vector<std::vector<uint8_t>> pushed;
std::vector<const uint8_t*> pushedFrom;
void recordPush(const uint8_t* datagram, uint64_t length) {
    pushed.emplace_back(datagram, datagram + length);
    pushedFrom.push_back(datagram);
}

std::vector<uint8_t> message(uint16_t ctr, std::vector<uint8_t> packet) {
    packet.insert(packet.begin(),
                  {static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8),
                   static_cast<uint8_t>(ctr), static_cast<uint8_t>(ctr >> 8)});
    return packet;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DaqIntake, counts_messages_follows_ctr_and_passes_datagrams_on_whole) {
    pushed.clear();
    DaqIntake intake(&recordPush);
    const auto first = concat({message(7, {0x00, 0x00, 1, 2, 3, 4, 9}), message(8, {0x01, 0x00, 5}),
                               message(9, {0xFF, 0x00})});
    // CTR 10 is missing; the second message of this datagram is cut: the walk stops there.
    auto second = concat({message(11, {0x00, 0x01, 7}), message(12, {0x00, 0x01, 8, 9})});
    second.resize(second.size() - 1);
    DaqIntake::handler(first.data(), first.size(), &intake);
    DaqIntake::handler(second.data(), second.size(), &intake);
    EXPECT_EQ(intake.datagrams(), 2u);
    EXPECT_EQ(intake.daqMessages(), 3u);
    EXPECT_EQ(intake.sequence().lost(), 1u);
    // CTR 10 lost, and the cut message (its CTR 12 seen) once.
    EXPECT_EQ(intake.lostSoFar(), 2u);
    EXPECT_EQ(intake.cutMessages(), 1u);
    EXPECT_EQ(intake.otherMessages(), 1u);
    EXPECT_GT(intake.lastDatagramNs(), 0);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0], first);
    EXPECT_EQ(pushed[1], second);

    intake.stopCounting();
    const auto late = message(20, {0x00, 0x00, 1});
    intake.handle(late.data(), late.size());
    EXPECT_EQ(intake.sequence().lost(), 1u);  // not counted after the stop
    EXPECT_EQ(intake.daqMessages(), 4u);
    EXPECT_EQ(pushed.size(), 3u);

    intake.handle(nullptr, 10);
    const uint8_t header[3] = {1, 0, 0};
    intake.handle(header, sizeof header);  // shorter than a message header
    EXPECT_EQ(intake.cutMessages(), 2u);
}

TEST(DaqIntake, a_len_0_message_ends_the_walk_without_a_cut) {
    pushed.clear();
    DaqIntake intake(&recordPush);
    // CTR 1, then a LEN 0 message with CTR 2, then a whole DAQ message that is not looked at.
    const auto datagram = concat(
        {message(1, {0x00, 0x00, 1}), {0x00, 0x00, 0x02, 0x00}, message(3, {0x00, 0x00, 2})});
    intake.handle(datagram.data(), datagram.size());
    EXPECT_EQ(intake.daqMessages(), 1u);
    EXPECT_EQ(intake.cutMessages(), 0u);
    EXPECT_EQ(intake.sequence().observed(), 1u);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], datagram);
}

// List 0: ODT 0 of 3 bytes of values (with the timestamp), ODT 1 of 2; list 2: ODT 0 of 1 byte.
MeasurementPlan lengthPlan() {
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

TEST(DaqMessageLengths, an_odts_header_timestamp_and_values_with_up_to_the_fill_fit) {
    using Fit = DaqMessageLengths::Fit;
    struct Case {
        const char* what;
        int headerBytes, timestampBytes, fillBytes;
        int list, odt;
        uint64_t length;
        Fit fit;
    };
    const Case cases[] = {
        {"first ODT, exact", 2, 4, 3, 0, 0, 9, Fit::Fits},
        {"first ODT, 3 fill bytes", 2, 4, 3, 0, 0, 12, Fit::Fits},
        {"first ODT, 4 bytes past its values", 2, 4, 3, 0, 0, 13, Fit::Long},
        {"first ODT without its timestamp", 2, 4, 3, 0, 0, 5, Fit::Short},
        {"first ODT, one byte short", 2, 4, 3, 0, 0, 8, Fit::Short},
        {"the 3-byte 00 00 01", 2, 4, 3, 0, 0, 3, Fit::Short},
        {"1402 bytes for list 0", 2, 4, 3, 0, 0, 1402, Fit::Long},
        {"second ODT, no timestamp, exact", 2, 4, 3, 0, 1, 4, Fit::Fits},
        {"second ODT, 3 fill bytes", 2, 4, 3, 0, 1, 7, Fit::Fits},
        {"second ODT, 4 fill bytes", 2, 4, 3, 0, 1, 8, Fit::Long},
        {"second ODT, short", 2, 4, 3, 0, 1, 3, Fit::Short},
        {"another list's first ODT", 2, 4, 3, 2, 0, 7, Fit::Fits},
        {"a list not planned", 2, 4, 3, 1, 0, 9, Fit::Unplanned},
        {"an ODT not planned", 2, 4, 3, 0, 2, 4, Fit::Unplanned},
        {"a list number beyond 3", 2, 4, 3, 4, 0, 9, Fit::Unplanned},
        {"absolute ODT numbers, 1-byte timestamps", 1, 1, 3, 0, 0, 5, Fit::Fits},
        {"the same, one byte short", 1, 1, 3, 0, 0, 4, Fit::Short},
        {"a slave that pads to 8 bytes", 2, 4, 7, 0, 1, 11, Fit::Fits},
        {"a slave that pads to 8 bytes, beyond", 2, 4, 7, 0, 1, 12, Fit::Long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DaqMessageLengths lengths(lengthPlan(), c.headerBytes, c.timestampBytes, c.fillBytes);
        EXPECT_EQ(lengths.fit(c.list, c.odt, c.length), c.fit);
    }
    EXPECT_FALSE(DaqMessageLengths().any());
    EXPECT_EQ(DaqMessageLengths().fit(0, 0, 9), Fit::Unplanned);
}

TEST(DaqMessageLengths, the_fill_is_3_bytes_or_what_the_entry_granularity_asks) {
    EXPECT_EQ(alignmentFillBytes(0), 3);
    EXPECT_EQ(alignmentFillBytes(1), 3);
    EXPECT_EQ(alignmentFillBytes(4), 3);
    EXPECT_EQ(alignmentFillBytes(8), 7);
}

void expectLengths(DaqIntake& intake) {
    intake.expect({{0, 2, 1000000}, {2, 1, 0}},
                  DaqMessageLengths(lengthPlan(), kDaqHeaderBytes, kTimestampBytes));
}

const std::vector<uint8_t> kGoodFirst = message(1, {0x00, 0x00, 1, 0, 0, 0, 7, 8, 9});
const std::vector<uint8_t> kGoodSecond = message(2, {0x01, 0x00, 4, 5, 0xEE, 0xEE, 0xEE});

// Datagrams passed on as received (the slave speaks the decoder's layout): what reaches the
// library, and how many messages are malformed.
TEST(DaqIntake, messages_whose_length_does_not_fit_their_odt_are_counted_and_not_passed_on) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        std::vector<std::vector<uint8_t>> passedOn;
        uint64_t malformed;
    };
    std::vector<uint8_t> zeros(1402, 0);
    const std::vector<uint8_t> response = message(3, {0xFF, 0x00});
    const std::vector<uint8_t> unplanned = message(3, {0x05, 0x00, 1});
    const std::vector<uint8_t> cutTail = {0x20, 0x00, 0x04, 0x00, 0x00, 0x00};
    const Case cases[] = {
        {"well formed, with fill",
         concat({kGoodFirst, kGoodSecond}),
         {concat({kGoodFirst, kGoodSecond})},
         0},
        {"00 00 01, too short for the timestamp of its list",
         message(3, {0x00, 0x00, 0x01}),
         {},
         1},
        {"1402 bytes of zeros for list 0", message(3, zeros), {}, 1},
        {"a PID alone", message(3, {0x00}), {}, 1},
        {"a short one between two good ones",
         concat({kGoodFirst, message(3, {0x01, 0x00, 4}), kGoodSecond}),
         {concat({kGoodFirst, kGoodSecond})},
         1},
        {"a long one behind a response",
         concat({response, message(4, {0x01, 0x00, 1, 2, 3, 4, 5, 6})}),
         {response},
         1},
        {"ODTs not planned are the decoder's to report",
         concat({unplanned, response}),
         {concat({unplanned, response})},
         0},
        {"a malformed one before a cut tail",
         concat({message(3, {0x00, 0x00, 1}), cutTail}),
         {cutTail},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pushed.clear();
        pushedFrom.clear();
        DaqIntake intake(&recordPush);
        expectLengths(intake);
        intake.handle(c.datagram.data(), c.datagram.size());
        EXPECT_EQ(pushed, c.passedOn);
        EXPECT_EQ(intake.malformedMessages(), c.malformed);
        EXPECT_GE(intake.lostMessages(), c.malformed);
        if (c.malformed == 0) {
            // Checked where it lies: the library is given the datagram itself, not a copy.
            ASSERT_EQ(pushedFrom.size(), 1u);
            EXPECT_EQ(pushedFrom[0], c.datagram.data());
        }
    }
}

TEST(DaqIntake, malformed_messages_count_as_lost_once_beside_the_ctr_losses) {
    pushed.clear();
    DaqIntake intake(&recordPush);
    expectLengths(intake);
    // CTR 1 and 2 good, 3 malformed (seen, so not missing), 4 missing, 5 good.
    const auto first = concat({kGoodFirst, kGoodSecond, message(3, {0x00, 0x00, 0x01})});
    const auto second = message(5, {0x01, 0x00, 4, 5});
    intake.handle(first.data(), first.size());
    intake.handle(second.data(), second.size());
    EXPECT_EQ(intake.sequence().lost(), 1u);
    EXPECT_EQ(intake.malformedMessages(), 1u);
    EXPECT_EQ(intake.lostMessages(), 2u);
    EXPECT_EQ(intake.lostSoFar(), 2u);
}

TEST(DaqIntake, lengths_are_checked_only_once_the_plan_is_known_and_not_behind_a_rewriter) {
    pushed.clear();
    const auto shortOne = message(1, {0x00, 0x00, 0x01});
    DaqIntake before(&recordPush);
    before.handle(shortOne.data(), shortOne.size());
    EXPECT_EQ(before.malformedMessages(), 0u);
    EXPECT_EQ(pushed.size(), 1u);

    // Behind the rewriter the rule is applied in the slave's layout, by the rewriter.
    pushed.clear();
    SlaveDaqLayout layout;
    layout.idField = xcp::IdentificationField::RelativeOdtAbsoluteDaqWord;
    DaqMessageRewriter rewriter(layout, lengthPlan(), {});
    DaqIntake intake(&recordPush);
    intake.setRewriter(&rewriter);
    expectLengths(intake);
    // Well formed for a WORD list number (3 header bytes), malformed in the decoder's layout.
    const auto word = message(1, {0x01, 0x00, 0x00, 4, 5});
    const auto wordShort = message(2, {0x01, 0x00, 0x00, 4});
    const auto both = concat({word, wordShort});
    intake.handle(both.data(), both.size());
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], message(1, {0x01, 0x00, 4, 5}));
    EXPECT_EQ(rewriter.malformedMessages(), 1u);
    EXPECT_EQ(intake.malformedMessages(), 1u);
}

// A first message whose LEN runs past its datagram drops the datagram's messages; it counts
// once, as cut, in the lost figure, also when the CTR sequence could not read its counter.
TEST(DaqIntake, a_cut_first_message_counts_once_as_cut_inside_the_lost_figure) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> datagrams;
        uint64_t cut;
        uint64_t lost;
    };
    const std::vector<uint8_t> cutFirst = {0xE8, 0x03, 0x02, 0x00, 0x00, 0x00, 1, 0, 0};
    const Case cases[] = {
        {"cut first message, nothing else missing",
         {message(1, {0x01, 0x00, 4, 5}), cutFirst, message(3, {0x01, 0x00, 4, 5})},
         1,
         1},
        {"cut first message of a datagram that held two",
         {message(1, {0x01, 0x00, 4, 5}), cutFirst, message(4, {0x01, 0x00, 4, 5})},
         1,
         2},
        {"a header cut short: its counter is missing too, counted once",
         {message(1, {0x01, 0x00, 4, 5}), concat({message(2, {0x01, 0x00, 4, 5}), {0x05, 0x00}}),
          message(4, {0x01, 0x00, 4, 5})},
         1,
         1},
        {"nothing cut", {message(1, {0x01, 0x00, 4, 5}), message(2, {0x01, 0x00, 4, 5})}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DaqIntake intake(&recordPush);
        for (const auto& d : c.datagrams) intake.handle(d.data(), d.size());
        EXPECT_EQ(intake.cutMessages(), c.cut);
        EXPECT_EQ(intake.lostMessages(), c.lost);
    }
}

}  // namespace

// The first sample's time: the first datagram with DAQ messages, less the span of its
// timestamps back to its first time-stamped message, handed over before that datagram; once.
namespace first_sample {

std::vector<int64_t> given;      // each time given, ns since the epoch
std::vector<size_t> pushesThen;  // the pushes done when it was given
std::vector<std::vector<uint8_t>> pushes;

void push(const uint8_t* datagram, uint64_t length) {
    pushes.emplace_back(datagram, datagram + length);
}
void take(const timespec* time) {
    given.push_back(static_cast<int64_t>(time->tv_sec) * 1000000000 + time->tv_nsec);
    pushesThen.push_back(pushes.size());
}

std::vector<uint8_t> stamped(uint8_t list, uint32_t ns, uint16_t ctr) {
    return {8,
            0,
            static_cast<uint8_t>(ctr),
            static_cast<uint8_t>(ctr >> 8),
            0,
            list,
            static_cast<uint8_t>(ns),
            static_cast<uint8_t>(ns >> 8),
            static_cast<uint8_t>(ns >> 16),
            static_cast<uint8_t>(ns >> 24),
            0x11,
            0x22};
}

int64_t wallNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace first_sample

TEST(DaqIntakeFirstSample, is_the_first_datagrams_arrival_less_the_span_of_its_timestamps) {
    using namespace first_sample;
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> messages;  // of the first datagram with DAQ data
        int64_t spanNs;
    };
    const std::vector<uint8_t> response = {2, 0, 0, 0, 0xFF, 0x00};
    const Case cases[] = {
        // 40 samples of 1 ms batched, and a list of 10 ms among them.
        {"batched_samples",
         {stamped(0, 4294967000u, 1), stamped(1, 4294967000u, 2), stamped(0, 703, 3),
          stamped(0, 38999704u, 4)},
         39000000},
        {"one_sample", {stamped(0, 5000, 1)}, 0},
        {"a_message_sampled_before_the_first", {stamped(0, 5000, 1), stamped(1, 4000, 2)}, 0},
        // ODT 1 alone: no timestamp; the arrival itself.
        {"no_timestamp", {{4, 0, 1, 0, 1, 0, 0x11, 0x22}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        given.clear();
        pushesThen.clear();
        pushes.clear();
        DaqIntake intake(&push, &take);
        intake.handle(response.data(), response.size());  // no DAQ data: gives nothing
        EXPECT_TRUE(given.empty());
        std::vector<uint8_t> datagram;
        for (const auto& m : c.messages) datagram.insert(datagram.end(), m.begin(), m.end());
        const int64_t before = wallNs();
        intake.handle(datagram.data(), datagram.size());
        const int64_t after = wallNs();
        intake.handle(datagram.data(), datagram.size());
        ASSERT_EQ(given.size(), 1u);
        EXPECT_EQ(pushesThen[0], 1u);  // before its datagram was pushed
        EXPECT_GE(given[0], before - c.spanNs);
        EXPECT_LE(given[0], after - c.spanNs);
        EXPECT_EQ(pushes.size(), 3u);
    }
}
