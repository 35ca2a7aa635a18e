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
