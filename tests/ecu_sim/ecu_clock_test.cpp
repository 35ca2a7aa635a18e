// The ECU clock with a drift: its rate against the host's, its step, and the host time of each
// of its readings, which the truth file holds.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "tools/ecu_sim/ecu_clock.h"

namespace ecusim {
namespace {

int64_t realtimeNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct DriftCase {
    const char* name;
    ClockDrift drift;
};

class EcuClockDrift : public ::testing::TestWithParam<DriftCase> {};

// Over 1.2 s of host time (one change of rate), the clock's reading and the host time that
// hostTimeOf gives for it agree with the host clock around the reading.
TEST_P(EcuClockDrift, host_time_of_a_reading_is_when_it_was_read) {
    EcuClock clock(1000, GetParam().drift);
    for (int i = 0; i < 12; ++i) {
        const int64_t before = realtimeNs();
        const uint64_t reading = clock.now();
        const int64_t after = realtimeNs();
        const int64_t host = clock.hostTimeOf(reading);
        // The steady and real-time clocks may part by a few microseconds.
        EXPECT_GE(host, before - 50000) << i;
        EXPECT_LE(host, after + 50000) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, EcuClockDrift,
                         ::testing::Values(DriftCase{"exact", {}},
                                           DriftCase{"fast_500_ppm", {500.0, 0.0, -1, 0, 1}},
                                           DriftCase{"slow_wandering", {-300.0, 2.0, -1, 0, 7}}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(EcuClock, drift_sets_the_rate_and_the_step_moves_the_reading_once) {
    const ClockDrift drift{200.0, 0.0, 0.0, 250000000, 1};  // +250 ms at the first second
    EcuClock clock(0, drift);
    EXPECT_NEAR(clock.ratePpm(), 200.0, 1e-6);
    const uint64_t first = clock.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const uint64_t second = clock.now();
    EXPECT_GT(second - first, 1100000000u + 250000000u - 20000000u);
    EXPECT_LT(second - first, 1100000000u + 250000000u + 200000000u);
}

}  // namespace
}  // namespace ecusim
