// Loss accounting from the CTR sequence, and the DAQ datagram route into the intake.
#include <gtest/gtest.h>

#include <vector>

#include "xcp_master/ctr_sequence.h"
#include "xcp_master/daq_intake.h"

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
        {"gap, then one of it arrives late", {1, 5, 3, 6}, 2, 1, 0},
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
void recordPush(const uint8_t* datagram, uint64_t length) {
    pushed.emplace_back(datagram, datagram + length);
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
    EXPECT_EQ(intake.lostSoFar(), 1u);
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
