// Event cycles on the ECU clock: alignment to the clock's start, order of due cycles, and
// catching up after a lag.
#include <gtest/gtest.h>

#include <vector>

#include "tools/ecu_sim/event_scheduler.h"

namespace ecusim {
namespace {

constexpr uint64_t ORIGIN = 4'294'000'000;  // just below the 32-bit wrap
constexpr uint64_t MS = 1'000'000;

std::vector<std::pair<uint16_t, uint64_t>> takeAll(EventScheduler& scheduler, uint64_t now) {
    std::vector<std::pair<uint16_t, uint64_t>> cycles;
    while (auto cycle = scheduler.takeDue(now)) cycles.emplace_back(cycle->channel, cycle->t);
    return cycles;
}

TEST(EventScheduler, inactive_channels_never_fire) {
    EventScheduler scheduler({MS, 10 * MS}, ORIGIN);
    EXPECT_FALSE(scheduler.takeDue(ORIGIN + 100 * MS).has_value());
    EXPECT_FALSE(scheduler.nextDue().has_value());
}

TEST(EventScheduler, cycles_fall_on_multiples_of_the_period_from_the_origin) {
    EventScheduler scheduler({MS, 10 * MS}, ORIGIN);
    scheduler.setActive(0, true, ORIGIN);
    scheduler.setActive(1, true, ORIGIN + 3 * MS + 1);  // first cycle at origin + 10 ms
    const auto cycles = takeAll(scheduler, ORIGIN + 10 * MS);
    std::vector<std::pair<uint16_t, uint64_t>> expected;
    for (uint64_t k = 0; k <= 10; ++k) {
        expected.emplace_back(0, ORIGIN + k * MS);
        if (k == 10) expected.emplace_back(1, ORIGIN + 10 * MS);  // lower channel first
    }
    EXPECT_EQ(cycles, expected);
    EXPECT_EQ(scheduler.nextDue(), ORIGIN + 11 * MS);
}

TEST(EventScheduler, a_reactivated_channel_resumes_on_the_grid) {
    EventScheduler scheduler({10 * MS}, ORIGIN);
    scheduler.setActive(0, true, ORIGIN);
    takeAll(scheduler, ORIGIN);
    scheduler.setActive(0, false, ORIGIN + 5 * MS);
    scheduler.setActive(0, true, ORIGIN + 25 * MS);
    EXPECT_EQ(scheduler.nextDue(), ORIGIN + 30 * MS);
}

TEST(EventScheduler, a_new_period_realigns_an_active_channel) {
    EventScheduler scheduler({100'000}, ORIGIN);
    scheduler.setActive(0, true, ORIGIN);
    scheduler.setPeriod(0, 2'000, ORIGIN + 5'001);
    EXPECT_EQ(scheduler.nextDue(), ORIGIN + 6'000);
}

TEST(EventScheduler, lag_beyond_the_backlog_limit_is_skipped_and_counted) {
    EventScheduler scheduler({MS}, ORIGIN);
    scheduler.setActive(0, true, ORIGIN);
    const uint64_t now = ORIGIN + MAX_BACKLOG_NS + 500 * MS + 300'000;
    const auto first = scheduler.takeDue(now);
    ASSERT_TRUE(first.has_value());
    // The last cycle time at or before now: origin + 1500 ms.
    EXPECT_EQ(first->t, ORIGIN + 1500 * MS);
    EXPECT_EQ(scheduler.skippedCycles(), 1500u);
    EXPECT_FALSE(scheduler.takeDue(now).has_value());
}

TEST(EventScheduler, lag_within_the_limit_is_caught_up_cycle_by_cycle) {
    EventScheduler scheduler({MS}, ORIGIN);
    scheduler.setActive(0, true, ORIGIN);
    EXPECT_EQ(takeAll(scheduler, ORIGIN + 999 * MS).size(), 1000u);
    EXPECT_EQ(scheduler.skippedCycles(), 0u);
}

}  // namespace
}  // namespace ecusim
