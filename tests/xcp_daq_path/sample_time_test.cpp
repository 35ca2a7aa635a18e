// Sample time reconstruction: seeding, increments, wraps of the 32-bit counter and the
// resynchronisation to the host clock, with chosen host clock readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "xcp_daq/measlink_internal.h"

namespace {

using measlink_internal::advanceSampleTime;
using measlink_internal::SampleClockState;

constexpr int64_t SEC = 1000000000;
constexpr uint32_t COUNTER_MAX = 4294967295u;

// The state of one reconstruction, advanced packet by packet with a chosen host clock.
struct Clock {
    SampleClockState state;
    uint32_t lastTimestamp = 0;
    timespec sampleTime{0, 0};
    timespec first{0, 0};

    int64_t packet(uint32_t timestamp, timespec hostNow) {
        const int64_t result =
            advanceSampleTime(state, timestamp, &lastTimestamp, &sampleTime, &first, hostNow);
        EXPECT_GE(sampleTime.tv_nsec, 0);
        EXPECT_LT(sampleTime.tv_nsec, SEC);
        return result;
    }
};

::testing::AssertionResult isTime(const timespec& t, time_t seconds, long nanoseconds) {
    if (t.tv_sec == seconds && t.tv_nsec == nanoseconds) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "{" << t.tv_sec << ", " << t.tv_nsec << "} instead of {"
                                         << seconds << ", " << nanoseconds << "}";
}

TEST(SampleTime, first_packet_is_stamped_with_first_sample_time_whatever_the_counter_start) {
    // Free-running counters start anywhere in their period; the first packet's time is the wall
    // clock of the first frame in every case.
    struct Case {
        const char* name;
        timespec first;
        uint32_t timestamp;
    };
    const std::vector<Case> cases = {
        {"counter_at_0", {100, 0}, 0},
        {"counter_at_500_ns", {100, 200}, 500},
        {"counter_at_half_a_second", {100, 900000000}, 500000000u},
        {"counter_at_2_5_seconds", {100, 900000000}, 2500000000u},
        {"counter_at_4_29_seconds", {50, 999999999}, 4290000000u},
        {"counter_at_its_maximum", {50, 100}, 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = c.first;
        clock.packet(c.timestamp, {7000, 0});
        EXPECT_TRUE(isTime(clock.sampleTime, c.first.tv_sec, c.first.tv_nsec));
        EXPECT_EQ(clock.lastTimestamp, c.timestamp);
        EXPECT_FALSE(clock.state.firstTime);
    }
}

TEST(SampleTime, packets_after_the_first_advance_from_its_counter_value) {
    struct Case {
        const char* name;
        uint32_t first, second;
        int64_t advance;
    };
    const std::vector<Case> cases = {
        {"from_half_a_second", 500000000u, 510000000u, 10000000},
        {"from_2_5_seconds", 2500000000u, 2500001000u, 1000},
        {"wrap_from_4_29_seconds", 4290000000u, 5032704u, 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = {100, 0};
        clock.packet(c.first, {7000, 0});
        clock.packet(c.second, {7000, static_cast<long>(c.advance)});
        EXPECT_TRUE(isTime(clock.sampleTime, 100, static_cast<long>(c.advance)));
        EXPECT_EQ(clock.lastTimestamp, c.second);
    }
}

TEST(SampleTime, seeding_happens_once) {
    Clock clock;
    clock.first = {100, 0};
    clock.packet(1000, {7000, 0});
    clock.first = {900, 0};  // a restart gives a new FirstSampleTime
    clock.packet(3000, {7000, 1});
    EXPECT_TRUE(isTime(clock.sampleTime, 100, 2000));
}

TEST(SampleTime, increments_and_wraps_of_the_counter) {
    struct Case {
        const char* name;
        uint32_t previous, current;
        int64_t advance;  // nanoseconds
    };
    const std::vector<Case> cases = {
        {"one_microsecond_below_the_counter_maximum", COUNTER_MAX - 2000, COUNTER_MAX - 1000, 1000},
        {"equal_timestamps_do_not_advance", 5000, 5000, 0},
        {"wrap_from_max_minus_295_to_100_is_396_ns", COUNTER_MAX - 295, 100, 396},
        {"wrap_from_max_to_0_is_1_ns", COUNTER_MAX, 0, 1},
        {"wrap_moving_whole_seconds", 4000000000u, 3900000000u, 4194967296},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = {100, 0};
        clock.packet(c.previous, {7000, 0});
        const timespec before = clock.sampleTime;
        // The host clock sees the same time pass as the counter.
        clock.packet(c.current, {static_cast<time_t>(7000 + c.advance / SEC),
                                 static_cast<long>(c.advance % SEC)});
        const int64_t moved = (clock.sampleTime.tv_sec - before.tv_sec) * SEC +
                              (clock.sampleTime.tv_nsec - before.tv_nsec);
        EXPECT_EQ(moved, c.advance);
        EXPECT_EQ(clock.lastTimestamp, c.current);
    }
}

TEST(SampleTime, host_clock_gap_of_more_than_3_seconds_resynchronises) {
    struct Case {
        const char* name;
        uint32_t previous, current;
        timespec hostBefore, hostAfter;
        bool resynchronised;
    };
    const std::vector<Case> cases = {
        {"two_seconds_on_both_clocks", 1000, 1000 + 2 * SEC, {7000, 0}, {7002, 0}, false},
        {"exactly_3_whole_seconds", 1000, 2000, {7000, 0}, {7003, 0}, false},
        {"4_whole_seconds", 1000, 2000, {7000, 0}, {7004, 0}, true},
        // The nanoseconds are looked at only once the whole seconds exceed 3, and then the gap
        // is weighed against the seconds a wrap moved (none here).
        {"4_whole_seconds_less_a_nanosecond", 1000, 2000, {7000, 500}, {7004, 499}, true},
        {"ten_seconds", 1000, 2000, {7000, 0}, {7010, 0}, true},
        // A wrap that moved 4 whole seconds accounts for a gap of 4, not of 5.
        {"wrap_of_4_seconds_with_a_4_second_gap",
         4000000000u,
         3900000000u,
         {7000, 0},
         {7004, 0},
         false},
        {"wrap_of_4_seconds_with_a_5_second_gap",
         4000000000u,
         3900000000u,
         {7000, 0},
         {7005, 0},
         true},
        {"wrap_of_4_seconds_with_a_gap_a_nanosecond_short_of_5",
         4000000000u,
         3900000000u,
         {7000, 500},
         {7005, 499},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = {100, 0};
        clock.packet(c.previous, c.hostBefore);
        const timespec before = clock.sampleTime;
        const int64_t result = clock.packet(c.current, c.hostAfter);
        EXPECT_EQ(clock.lastTimestamp, c.current);
        if (c.resynchronised) {
            EXPECT_TRUE(isTime(clock.sampleTime, c.hostAfter.tv_sec, c.hostAfter.tv_nsec));
            EXPECT_EQ(result, (c.hostAfter.tv_sec - c.hostBefore.tv_sec) * SEC +
                                  (c.hostAfter.tv_nsec - c.hostBefore.tv_nsec));
        } else {
            const int64_t increment =
                c.current >= c.previous
                    ? int64_t(c.current) - c.previous
                    : int64_t(c.current) + int64_t(COUNTER_MAX) + 1 - c.previous;
            const int64_t moved = (clock.sampleTime.tv_sec - before.tv_sec) * SEC +
                                  (clock.sampleTime.tv_nsec - before.tv_nsec);
            EXPECT_EQ(moved, increment);
        }
    }
}

// A list slower than 3 s measured alone: every gap between its packets is longer than 3 s on the
// host clock. While the counter's increment matches the gap (no wrap missed) the sample time
// follows the counter; a wrap missed (a list slower than 4.29 s) or a pause of the packets puts it
// onto the host clock.
TEST(SampleTime, a_slow_list_alone_keeps_the_counters_spacing_while_the_counter_can_tell) {
    struct Case {
        const char* name;
        int64_t counterStepNs;  // the slave's spacing of the samples
        int64_t hostGapNs;      // the arrival spacing
        long hostPhaseNs;       // where in its second the first arrival falls
        bool resynchronised;
    };
    const std::vector<Case> cases = {
        {"3_5_s_list_within_a_second", 3500000000, 3500100000, 100000000, false},
        {"3_5_s_list_across_a_second", 3500000000, 3500100000, 800000000, false},
        {"4_1_s_list", 4100000000, 4100300000, 900000000, false},
        {"4_s_list_of_a_slow_slave_clock", 3999800000, 4000000000, 999900000, false},
        {"4_s_list_arriving_early", 4000000000, 3999000000, 500000, false},
        {"4_29_s_list", 4290000000, 4290000500, 900000000, false},
        // The counter wrapped once more than it shows: 5 s less 2^32 ns.
        {"5_s_list_misses_a_wrap", 5000000000, 5000000200, 900000000, true},
        {"a_pause_of_4_2_s_after_a_1_ms_step", 1000000, 4200000000, 0, true},
        {"a_3_5_s_list_arriving_0_6_s_late", 3500000000, 4100000000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = {100, 0};
        uint32_t counter = 1000000000u;
        int64_t hostNs = int64_t{7000} * SEC + c.hostPhaseNs;
        const auto at = [](int64_t ns) {
            return timespec{static_cast<time_t>(ns / SEC), static_cast<long>(ns % SEC)};
        };
        clock.packet(counter, at(hostNs));
        for (int i = 1; i <= 3; ++i) {
            const timespec before = clock.sampleTime;
            counter = static_cast<uint32_t>(counter + static_cast<uint64_t>(c.counterStepNs));
            hostNs += c.hostGapNs;
            clock.packet(counter, at(hostNs));
            if (c.resynchronised) {
                EXPECT_TRUE(isTime(clock.sampleTime, at(hostNs).tv_sec, at(hostNs).tv_nsec))
                    << "packet " << i;
            } else {
                const int64_t moved = (clock.sampleTime.tv_sec - before.tv_sec) * SEC +
                                      (clock.sampleTime.tv_nsec - before.tv_nsec);
                EXPECT_EQ(moved, c.counterStepNs) << "packet " << i;
            }
        }
    }
}

// Datagrams that arrive out of order: each packet keeps the sample time of its own timestamp,
// also across a wrap of the counter, and nothing is pushed a counter period ahead.
TEST(SampleTime, late_packets_step_back_to_their_own_sample_time) {
    struct Case {
        const char* name;
        std::vector<uint32_t> timestamps;  // in arrival order, 10 us apart on the host clock
        std::vector<int64_t> offsets;      // expected sample time after the first packet, ns
    };
    const std::vector<Case> cases = {
        {"one_packet_late", {1000, 3000, 2000, 4000}, {0, 2000, 1000, 3000}},
        {"a_repeated_packet_after_two_others",
         {1000, 2000, 3000, 2000, 4000},
         {0, 1000, 2000, 1000, 3000}},
        {"late_packet_from_before_a_wrap",
         {COUNTER_MAX - 99, 100, COUNTER_MAX - 9, 200},
         {0, 200, 90, 300}},
        {"late_packet_from_after_a_wrap",
         {COUNTER_MAX - 99, COUNTER_MAX - 9, 100, 50, 200},
         {0, 90, 200, 150, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = {100, 0};
        clock.state.firstTime = false;  // seeded already; the counter was last at the first value
        clock.lastTimestamp = c.timestamps[0];
        clock.sampleTime = {500, 0};
        for (std::size_t i = 0; i < c.timestamps.size(); ++i) {
            clock.packet(c.timestamps[i], {7000, static_cast<long>(i * 10000)});
            EXPECT_TRUE(isTime(clock.sampleTime, 500 + c.offsets[i] / SEC, c.offsets[i] % SEC))
                << "packet " << i;
        }
    }
}

// A step back of a second or more is no late packet: it is read as a wrap, as before.
TEST(SampleTime, long_steps_back_are_wraps_even_when_the_host_saw_little_time_pass) {
    Clock clock;
    clock.state.firstTime = false;
    clock.lastTimestamp = 3000000000u;
    clock.sampleTime = {500, 0};
    clock.packet(1800000000u, {7000, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 503, 94967296));
}

// A sample time that runs more than a second ahead of the host clock is put back onto the host
// clock's reading at that packet: the stray packet that once shifted every later sample time by
// 2^32 ns for good, and a slave clock that runs fast for a long time. The host clock and the
// counter start together at 7000 s; packets every 10 ms of host time.
TEST(SampleTime, sample_time_never_stays_more_than_a_second_ahead_of_the_host_clock) {
    struct Case {
        const char* name;
        int packets;
        uint32_t counterStepNs;  // the counter's step per 10 ms of host time
        int strayPacket;         // index of the packet that carries a stray timestamp; -1: none
        int64_t strayOffsetNs;   // the stray's timestamp less the one it stands in for
        int64_t largestAheadNs;  // at most this far ahead after any packet
        int64_t finalAheadNs;    // after the last packet, within 1 ms of this
    };
    const std::vector<Case> cases = {
        // Read as a wrap, a stray 1.5 s behind moves the sample time 2.8 s ahead; put back, the
        // packets after it count on from the host clock.
        {"stray_timestamp_1_5_s_behind", 300, 10000000u, 100, -1500000000, 0, 0},
        {"stray_timestamp_2_s_ahead", 300, 10000000u, 100, 2000000000, 0, 0},
        // 2% fast for 200 s: 4 s ahead without the rule; with it, never beyond a second.
        {"slave_clock_2_percent_fast_for_200_s", 20000, 10200000u, -1, 0, SEC, -1},
        {"slave_clock_exact", 20000, 10000000u, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        clock.first = {7000, 0};
        uint32_t counter = 123456789u;
        int64_t largestAhead = INT64_MIN;
        int64_t ahead = 0;
        for (int i = 0; i < c.packets; ++i) {
            const int64_t hostNs = int64_t(i) * 10000000;
            const timespec now{static_cast<time_t>(7000 + hostNs / SEC),
                               static_cast<long>(hostNs % SEC)};
            if (i > 0) counter += c.counterStepNs;
            const uint32_t timestamp =
                i == c.strayPacket ? static_cast<uint32_t>(counter + c.strayOffsetNs) : counter;
            clock.packet(timestamp, now);
            ahead = (clock.sampleTime.tv_sec - now.tv_sec) * SEC +
                    (clock.sampleTime.tv_nsec - now.tv_nsec);
            if (i != c.strayPacket) largestAhead = std::max(largestAhead, ahead);
        }
        EXPECT_LE(largestAhead, c.largestAheadNs);
        if (c.finalAheadNs >= 0) {
            EXPECT_LE(std::abs(ahead - c.finalAheadNs), 1000000) << ahead;
        } else {
            EXPECT_GT(ahead, 0);  // drawn ahead again since the last put-back
        }
    }
}

TEST(SampleTime, a_sample_time_behind_the_host_clock_is_left_to_the_counter) {
    Clock clock;
    clock.state.firstTime = false;
    clock.lastTimestamp = 1000;
    clock.sampleTime = {6990, 0};
    clock.packet(1000 + SEC, {7000, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 6991, 0));
    // Up to a second ahead stays too.
    clock.sampleTime = {7000, 0};
    clock.packet(1000 + 2 * SEC, {7000, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 7001, 0));
    clock.packet(1000 + 2 * SEC + 1, {7000, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 7000, 0));
}

TEST(SampleTime, increments_carry_into_seconds_and_stay_normalised) {
    Clock clock;
    clock.first = {10, 999999000};
    clock.packet(0, {7000, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 10, 999999000));
    clock.packet(1500, {7000, 1});
    EXPECT_TRUE(isTime(clock.sampleTime, 11, 500));
    clock.packet(1500 + 3 * SEC - 1, {7003, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 14, 499));
}

TEST(SampleTime, unnormalised_first_sample_time_is_normalised_when_seeding) {
    Clock clock;
    clock.first = {10, 1500000000};
    clock.packet(0, {7000, 0});
    EXPECT_TRUE(isTime(clock.sampleTime, 11, 500000000));
}

// The exported function reads the host clock itself and keeps its state process-wide.
TEST(CalculateRollover, seeds_once_and_advances_on_the_host_clock) {
    measlink_internal::resetProcessState();
    uint32_t last = 0;
    timespec sample{0, 0};
    timespec first{100, 200};
    calculate_rollover(500, &last, &sample, &first);
    EXPECT_TRUE(isTime(sample, 100, 200));
    EXPECT_EQ(calculate_rollover(1500, &last, &sample, &first), 1000);
    EXPECT_TRUE(isTime(sample, 100, 1200));
    EXPECT_EQ(last, 1500u);
    EXPECT_EQ(calculate_rollover(1500, nullptr, &sample, &first), 0);
    EXPECT_EQ(calculate_rollover(1500, &last, nullptr, &first), 0);
    measlink_internal::resetProcessState();
}

TEST(CalculateRollover, counter_constants_keep_their_exported_values) {
    EXPECT_EQ(MAX_TIME_DAQ_COUNT_VALUE, 4294967295);
    EXPECT_EQ(BILLION_NSEC, 1000000000);
}

}  // namespace
