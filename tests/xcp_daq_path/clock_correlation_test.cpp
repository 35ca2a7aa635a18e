// Clock correlation on a virtual host clock: the host stand-in's clock is set by the test, a
// simulated slave clock drifts, wanders and steps, and the sample times that calculate_rollover
// gives are compared with the true sampling times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <queue>
#include <random>
#include <vector>

#include "bench/support/oscillator_simulation.h"
#include "host/standin/tovrix_standin.h"
#include "tests/support/clean_state_test.h"
#include "tests/support/state_host_standin.h"
#include "tests/support/state_measurement_path.h"
#include "xcp_daq/clock_correlation.h"
#include "xcp_daq/measlink_internal.h"

namespace {

constexpr int64_t USEC = 1000;
constexpr int64_t MSEC = 1000000;
constexpr int64_t SEC = 1000000000;

timespec toTimespec(int64_t ns) {
    return timespec{static_cast<time_t>(ns / SEC), static_cast<long>(ns % SEC)};
}
int64_t toNsec(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * SEC + t.tv_nsec; }

class ClockCorrelationTest
    : public test_support::CleanStateTest<test_support::HostStandinState,
                                          test_support::MeasurementPathState> {};

// --- Small cases ----------------------------------------------------------------------------

TEST_F(ClockCorrelationTest, counter_extends_to_the_value_nearest_the_expected_one) {
    struct Case {
        uint32_t counter;
        int64_t near;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {100, 0, 100},
        {100, 4294967296LL, 4294967396LL},          // one wrap on
        {4294967000u, 4294967396LL, 4294967000LL},  // just before the wrap
        {4294967000u, 100, -296},                   // behind a counter that just wrapped
        {0, 3 * 4294967296LL + 2000000000LL, 3 * 4294967296LL},
        {0, 3 * 4294967296LL + 2200000000LL, 4 * 4294967296LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measlink_internal::extendCounter(c.counter, c.near), c.expected)
            << c.counter << " near " << c.near;
    }
}

TEST_F(ClockCorrelationTest, long_round_trips_are_left_out_and_the_rate_is_found) {
    // Host runs 1000 s + 50 ppm per 1000 s of counter; every tenth point has a 40 ms round trip
    // with its midpoint 20 ms off. A packet decoded with each point lets the line take over.
    measlink::enableClockCorrelation();
    uint32_t last = 0;
    timespec sample{0, 0};
    timespec first{1000, 0};
    for (int i = 0; i < 50; ++i) {
        const int64_t counter = 7 * SEC + i * SEC;
        int64_t mid = 1000 * SEC + (i * SEC) + i * 50 * USEC;
        int64_t half = 200 * USEC;
        if (i % 10 == 3) {
            mid += 20 * MSEC;
            half = 20 * MSEC;
        }
        const timespec before = toTimespec(mid - half);
        const timespec after = toTimespec(mid + half);
        tovrix_standin::set_test_clock(toTimespec(1000 * SEC + (i * SEC) + i * 50 * USEC));
        calculate_rollover(static_cast<uint32_t>(counter), &last, &sample, &first);
        measlink::addClockCorrelationPoint(static_cast<uint32_t>(counter), &before, &after);
    }
    clockCorrelationState info{};
    measlink::getClockCorrelationState(&info);
    EXPECT_EQ(info.pointsLeftOut, 5u);
    EXPECT_EQ(info.refusal, clockCorrelationNone);
    EXPECT_NEAR(info.driftPpm, -50.0, 0.5);
    // A packet sampled 20 s after the last point: on the line within microseconds.
    const int64_t counter = 7 * SEC + 69 * SEC;
    const int64_t truth = 1000 * SEC + 69 * SEC + 69 * 50 * USEC;
    tovrix_standin::set_test_clock(toTimespec(truth + 300 * USEC));
    calculate_rollover(static_cast<uint32_t>(counter), &last, &sample, &first);
    measlink::getClockCorrelationState(&info);
    EXPECT_TRUE(info.lineInUse);
    EXPECT_LT(std::llabs(toNsec(sample) - truth), 20 * USEC);
}

TEST_F(ClockCorrelationTest, points_are_refused_when_off_or_malformed) {
    const timespec a{1000, 0};
    const timespec b{1000, 500000};
    EXPECT_FALSE(measlink::addClockCorrelationPoint(5, &a, &b));  // correlation off
    measlink::enableClockCorrelation();
    EXPECT_TRUE(measlink::addClockCorrelationPoint(5, &a, &b));
    EXPECT_FALSE(measlink::addClockCorrelationPoint(5, &b, &a));  // response before its command
    EXPECT_FALSE(measlink::addClockCorrelationPoint(5, nullptr, &a));
    EXPECT_FALSE(measlink::addClockCorrelationPoint(5, &a, nullptr));
    clockCorrelationState info{};
    measlink::getClockCorrelationState(&info);
    EXPECT_TRUE(info.enabled);
    EXPECT_FALSE(info.lineInUse);
    EXPECT_EQ(info.pointsGiven, 1u);
    EXPECT_EQ(info.pointsRefused, 3u);
}

TEST_F(ClockCorrelationTest, counter_rule_stamps_the_packets_until_enough_points_are_in) {
    // Two reconstructions of the same packets, one with correlation on and four points given:
    // the sample times are the same.
    std::vector<int64_t> plain;
    std::vector<int64_t> correlated;
    for (int mode = 0; mode < 2; ++mode) {
        measlink_internal::resetProcessState();
        if (mode == 1) measlink::enableClockCorrelation();
        uint32_t last = 0;
        timespec sample{0, 0};
        timespec first{2000, 0};
        for (int i = 0; i < 400; ++i) {
            const int64_t host = 2000 * SEC + i * 10 * MSEC;
            const auto counter = static_cast<uint32_t>(i * 10 * MSEC + i * 3);  // 300 ppm fast
            if (mode == 1 && i % 100 == 50) {
                const timespec before = toTimespec(host - 100 * USEC);
                const timespec after = toTimespec(host + 100 * USEC);
                measlink::addClockCorrelationPoint(counter, &before, &after);
            }
            tovrix_standin::set_test_clock(toTimespec(host + 200 * USEC));
            calculate_rollover(counter, &last, &sample, &first);
            (mode == 0 ? plain : correlated).push_back(toNsec(sample));
        }
    }
    EXPECT_EQ(plain, correlated);
}

// A rate fitted from the first few points with milliseconds of jitter can be thousands of ppm
// off. Should a step come while it is that young, the rate must not be locked in across it:
// the points would drift away from every line fitted after the step until two of them looked
// like another step, which kept the same rate again. Nor may the scatter of such points about
// a young line be taken for steps. The slave here steps once, early.
TEST_F(ClockCorrelationTest, a_young_rate_neither_outlives_a_step_nor_makes_steps_of_jitter) {
    constexpr int64_t HOST_START = 1700000000 * SEC;
    constexpr double DRIFT_PPM = 200.0;
    constexpr int64_t POINT_PERIOD = 50 * MSEC;
    constexpr int POINTS = 320;  // 16 s
    constexpr int STEP_AT_POINT = 6;
    constexpr int64_t STEP_BY = 300 * MSEC;
    measlink::enableClockCorrelation();
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < POINTS; ++i) {
        const int64_t before = i * POINT_PERIOD;
        // Round trips of up to 4 ms; the slave reads its clock somewhere within. The first
        // points read early, then late in theirs, which tilts their line by about -10 000 ppm.
        const auto trip = static_cast<int64_t>(2 * MSEC + unit(random) * 2 * MSEC);
        double at = unit(random);
        if (i < STEP_AT_POINT) at = i < 3 ? 0.0 : 1.0;
        const int64_t read = before + static_cast<int64_t>(at * static_cast<double>(trip));
        int64_t counter = read + std::llround(static_cast<double>(read) * DRIFT_PPM * 1e-6);
        if (i >= STEP_AT_POINT) counter += STEP_BY;
        const timespec hostBefore = toTimespec(HOST_START + before);
        const timespec hostAfter = toTimespec(HOST_START + before + trip);
        measlink::addClockCorrelationPoint(static_cast<uint32_t>(counter), &hostBefore, &hostAfter);
    }
    clockCorrelationState info{};
    measlink::getClockCorrelationState(&info);
    EXPECT_EQ(info.clockSteps, 1u);
    EXPECT_NEAR(info.driftPpm, DRIFT_PPM, 100.0);
    EXPECT_GT(info.pointsInFit, 100u);
}

// --- A day on the virtual clock -------------------------------------------------------------

struct DayCase {
    const char* name;
    double driftPpm;
};

class ClockCorrelationDay : public ClockCorrelationTest,
                            public ::testing::WithParamInterface<DayCase> {};

// What one simulated day gave.
struct DayResult {
    int64_t largestErrorAfterWarmUp = 0;  // outside the step's window
    int64_t largestErrorAroundStep = 0;   // from the step until 10 s after its detection
    int64_t errorAtEnd = 0;               // sample time less true time, last sample
    int64_t wentBack = 0;                 // in-order samples stamped before the previous one
    int pointsUntilStepDetected = -1;     // points from the step until its detection
    clockCorrelationState info{};
};

// The slave: a counter whose rate is 1 + drift, the drift wandering by a random walk, and one
// step of the counter. The host clock starts at HOST_START; samples every SAMPLE_PERIOD,
// delivered 0.1 to 0.6 ms later; a correlation point every second with each leg of the round
// trip 0 to 1 ms, one in a hundred with 50 ms more on one leg.
DayResult simulateDay(double driftPpm, bool correlate) {
    constexpr int64_t HOST_START = 1700000000 * SEC;
    constexpr int64_t DAY = 24 * 3600 * SEC;
    constexpr int64_t SAMPLE_PERIOD = 50 * MSEC;
    constexpr int64_t WARM_UP = 10 * SEC;
    constexpr int64_t STEP_AT = 12 * 3600 * SEC + 300 * MSEC;
    constexpr int64_t STEP_BY = -1300 * MSEC;
    constexpr int64_t POINT_PHASE = 25 * MSEC;
    constexpr int64_t BURST = 60 * SEC;
    constexpr int64_t BURST_POINT_PERIOD = 50 * MSEC;

    measlink_internal::resetProcessState();
    if (correlate) measlink::enableClockCorrelation();
    std::mt19937_64 random(driftPpm > 0 ? 17 : 71);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> walk(0.0, 0.02);  // ppm per second

    double drift = driftPpm;
    long double counter = 3900000000.0L;  // starts near the wrap
    int64_t counterTime = 0;              // host time (from start) that `counter` belongs to
    bool stepped = false;
    const auto counterAt = [&](int64_t t) {
        // Advance the slave's clock to host time t (t never goes back).
        while (counterTime < t) {
            const int64_t nextSecond = (counterTime / SEC + 1) * SEC;
            const int64_t until = std::min(t, nextSecond);
            counter += static_cast<long double>(until - counterTime) * (1.0L + drift * 1e-6L);
            counterTime = until;
            if (counterTime == nextSecond) drift += walk(random);
            if (!stepped && counterTime >= STEP_AT) {
                counter += STEP_BY;
                stepped = true;
            }
        }
        return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(counter)) & 0xFFFFFFFFu);
    };

    struct Delivery {
        int64_t at;      // host time of delivery (from start)
        int64_t taken;   // true sampling time, or the slave's reading of its clock
        int64_t before;  // points: host clock before the command
        uint32_t counter;
        bool isPoint;
        bool operator>(const Delivery& o) const { return at > o.at; }
    };
    std::priority_queue<Delivery, std::vector<Delivery>, std::greater<Delivery>> pending;

    DayResult result;
    uint32_t last = 0;
    timespec sample{0, 0};
    timespec first{0, 0};
    int64_t previous = INT64_MIN;
    int pointsSinceStep = 0;
    int64_t stepDetectedAt = -1;
    const auto deliver = [&](const Delivery& d) {
        if (d.isPoint) {
            const timespec before = toTimespec(HOST_START + d.before);
            const timespec after = toTimespec(HOST_START + d.at);
            measlink::addClockCorrelationPoint(d.counter, &before, &after);
            if (d.taken >= STEP_AT && stepDetectedAt < 0) {
                ++pointsSinceStep;
                clockCorrelationState info{};
                measlink::getClockCorrelationState(&info);
                if (info.clockSteps > 0) {
                    stepDetectedAt = d.at;
                    result.pointsUntilStepDetected = pointsSinceStep;
                }
            }
            return;
        }
        if (first.tv_sec == 0) first = toTimespec(HOST_START + d.at);
        tovrix_standin::set_test_clock(toTimespec(HOST_START + d.at));
        calculate_rollover(d.counter, &last, &sample, &first);
        const int64_t stamped = toNsec(sample) - HOST_START;
        if (stamped < previous) ++result.wentBack;
        previous = stamped;
        const int64_t error = std::llabs(stamped - d.taken);
        result.errorAtEnd = stamped - d.taken;
        if (d.taken < WARM_UP) return;
        const bool aroundStep =
            d.taken >= STEP_AT && (stepDetectedAt < 0 || d.taken < stepDetectedAt + 10 * SEC);
        int64_t& largest =
            aroundStep ? result.largestErrorAroundStep : result.largestErrorAfterWarmUp;
        largest = std::max(largest, error);
    };

    for (int64_t t = 0; t < DAY; t += SAMPLE_PERIOD) {
        const auto sampleDelay = static_cast<int64_t>(100 * USEC + unit(random) * 500 * USEC);
        pending.push({t + sampleDelay, t, 0, counterAt(t), false});
        // The task program asks twenty times a second for the first seconds after the start
        // and after a step of the slave's clock, then once a second.
        const bool burst = t < BURST || (stepDetectedAt >= 0 && t < stepDetectedAt + BURST);
        if (t % (burst ? BURST_POINT_PERIOD : SEC) == 0) {
            const int64_t read = t + POINT_PHASE;
            auto there = static_cast<int64_t>(unit(random) * MSEC);
            auto back = static_cast<int64_t>(unit(random) * MSEC);
            if (unit(random) < 0.01) (unit(random) < 0.5 ? there : back) += 50 * MSEC;
            pending.push({read + back, read, read - there, counterAt(read), true});
        }
        while (!pending.empty() && pending.top().at < t + SAMPLE_PERIOD / 4) {
            deliver(pending.top());
            pending.pop();
        }
    }
    while (!pending.empty()) {
        deliver(pending.top());
        pending.pop();
    }
    measlink::getClockCorrelationState(&result.info);
    return result;
}

TEST_P(ClockCorrelationDay, sample_times_stay_on_the_true_sampling_time_for_a_day) {
    const DayCase& c = GetParam();
    const DayResult correlated = simulateDay(c.driftPpm, true);
    const DayResult counterRule = simulateDay(c.driftPpm, false);

    std::printf(
        "[ drift %+.0f ppm ] correlated: largest error after warm-up %.1f us, around the "
        "step %.1f us, at 24 h %.1f us; step detected after %d points; fitted drift "
        "%+.2f ppm, spread %.1f us, largest correction %.1f us, held packets %llu\n",
        c.driftPpm, static_cast<double>(correlated.largestErrorAfterWarmUp) / 1e3,
        static_cast<double>(correlated.largestErrorAroundStep) / 1e3,
        static_cast<double>(correlated.errorAtEnd) / 1e3, correlated.pointsUntilStepDetected,
        correlated.info.driftPpm, correlated.info.spreadNsec / 1e3,
        static_cast<double>(correlated.info.largestCorrectionNsec) / 1e3,
        static_cast<unsigned long long>(correlated.info.heldPackets));
    std::printf("[ drift %+.0f ppm ] counter rule alone: error at 24 h %.3f s\n", c.driftPpm,
                static_cast<double>(counterRule.errorAtEnd) / 1e9);

    EXPECT_LT(correlated.largestErrorAfterWarmUp, 100 * USEC);
    EXPECT_LT(correlated.largestErrorAroundStep, 2 * MSEC);
    EXPECT_EQ(correlated.wentBack, 0);
    EXPECT_EQ(correlated.info.clockSteps, 1u);
    EXPECT_GE(correlated.pointsUntilStepDetected, 1);
    EXPECT_LE(correlated.pointsUntilStepDetected, 3);
    EXPECT_TRUE(correlated.info.lineInUse);
    EXPECT_NEAR(correlated.info.driftPpm, c.driftPpm, 20.0);  // the walk moved it a little
}

INSTANTIATE_TEST_SUITE_P(Drift, ClockCorrelationDay,
                         ::testing::Values(DayCase{"fast_100_ppm", 100.0},
                                           DayCase{"slow_100_ppm", -100.0}),
                         [](const ::testing::TestParamInfo<DayCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Simulated oscillators (oscillator_simulation.h) -----------------------------------------

oscillator_sim::Scenario wandering(double ppm, int64_t duration, uint64_t seed) {
    oscillator_sim::Scenario s;
    s.wanderPpm = ppm;
    s.duration = duration;
    s.seed = seed;
    return s;
}

struct WanderCase {
    const char* name;
    oscillator_sim::Scenario scenario;
    int64_t largestError;
    double rateTolerancePpm;  // the tracked rate lags a rate that moves by ppm each second
};

class ClockCorrelationWander : public ClockCorrelationTest,
                               public ::testing::WithParamInterface<WanderCase> {};

// A real oscillator's rate walks. Over ten simulated minutes (seeds whose walk stays within the
// drift bound): the sample times follow it, no jump of the line shows from one sample to the
// next beyond what the slew lets through, and no wander is taken for a step of the clock.
TEST_P(ClockCorrelationWander, sample_times_follow_a_wandering_rate_without_false_steps) {
    const WanderCase& c = GetParam();
    const oscillator_sim::Result r = oscillator_sim::run(c.scenario);
    std::printf(
        "[ wander %.2f ppm/sqrt(s) ] largest error %.1f us, spacing %.1f us, tracked "
        "wander %.2f, drift %+.2f ppm (slave at %+.2f)\n",
        c.scenario.wanderPpm, static_cast<double>(r.largestError) / 1e3,
        static_cast<double>(r.largestSpacingError) / 1e3, r.info.wanderPpm, r.info.driftPpm,
        r.finalRatePpm);
    EXPECT_LE(r.largestError, c.largestError);
    EXPECT_EQ(r.info.clockSteps, 0u);
    EXPECT_EQ(r.wentBack, 0);
    EXPECT_TRUE(r.info.lineInUse);
    EXPECT_EQ(r.info.refusal, clockCorrelationNone);
    // 500 ppm of a 50 ms sample period, and the rate's own error.
    EXPECT_LE(r.largestSpacingError, 30 * USEC);
    EXPECT_NEAR(r.info.driftPpm, r.finalRatePpm, c.rateTolerancePpm);
}

INSTANTIATE_TEST_SUITE_P(
    RandomWalk, ClockCorrelationWander,
    ::testing::Values(WanderCase{"steady_0_05", wandering(0.05, 600 * SEC, 1), 100 * USEC, 2.0},
                      WanderCase{"wander_0_1", wandering(0.1, 600 * SEC, 2), 100 * USEC, 2.0},
                      WanderCase{"wander_0_5", wandering(0.5, 600 * SEC, 3), 200 * USEC, 5.0},
                      WanderCase{"wander_5", wandering(5.0, 600 * SEC, 1), 1 * MSEC, 40.0}),
    [](const ::testing::TestParamInfo<WanderCase>& info) { return std::string(info.param.name); });

struct StepCase {
    const char* name;
    int64_t stepBy;
    int64_t samplePeriod;
};

class ClockCorrelationStep : public ClockCorrelationTest,
                             public ::testing::WithParamInterface<StepCase> {};

// The slave's clock steps, with a point once a second. Until two points have shown it, packets
// are stamped from their arrival less their usual delivery time (20 ms here, so that stamping
// them at their arrival shows), and a packet that the line puts far behind its arrival asks for
// a point at once: no sample is more than 2 ms off, the step is found within a second or so,
// and the line then stamps the packets again.
TEST_P(ClockCorrelationStep, a_step_of_the_slave_clock_is_held_on_arrival_until_points_show_it) {
    const StepCase& c = GetParam();
    oscillator_sim::Scenario s = wandering(0.05, 400 * SEC, 4);
    s.stepAt = 300 * SEC + 300 * MSEC;
    s.stepBy = c.stepBy;
    s.samplePeriod = c.samplePeriod;
    s.deliveryDelay = 20 * MSEC;
    s.warmUp = 60 * SEC;  // the 20 ms between the counter rule and the line are slewed out first
    const oscillator_sim::Result r = oscillator_sim::run(s);
    std::printf(
        "[ step %+lld ms ] found after %.3f s, largest error around it %.1f us, "
        "held %llu, off the step %.1f us\n",
        static_cast<long long>(c.stepBy / MSEC), static_cast<double>(r.stepDetectedAfter) / 1e9,
        static_cast<double>(r.largestErrorAroundStep) / 1e3,
        static_cast<unsigned long long>(r.info.heldPackets),
        static_cast<double>(r.largestError) / 1e3);
    EXPECT_EQ(r.info.clockSteps, 1u);
    EXPECT_GE(r.stepDetectedAfter, 0);
    EXPECT_LT(r.stepDetectedAfter, 1500 * MSEC);
    EXPECT_LT(r.largestErrorAroundStep, 2 * MSEC);
    EXPECT_EQ(r.timeOffAroundStep, 0);
    EXPECT_EQ(r.wentBack, 0);
    // Held only until the step was found: a second and a half of packets at most.
    EXPECT_LE(r.info.heldPackets, static_cast<uint64_t>(1500 * MSEC / c.samplePeriod));
    EXPECT_GT(r.info.pointsWanted, 0u);
    EXPECT_LT(r.largestError, 200 * USEC);
    EXPECT_TRUE(r.info.lineInUse);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ClockCorrelationStep,
    ::testing::Values(StepCase{"back_300_ms_slow_list", -300 * MSEC, 250 * MSEC},
                      StepCase{"back_300_ms", -300 * MSEC, 50 * MSEC},
                      StepCase{"back_1300_ms", -1300 * MSEC, 50 * MSEC},
                      StepCase{"forward_300_ms", 300 * MSEC, 50 * MSEC}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// The way to the host gets 400 ms slower at once (a queue): the packets that arrive so late ask
// for a point at once; it shows the line still right, and the line stamps them again. Until
// then they are stamped from their arrival (the line might have been wrong: a step back looks
// the same), and the sample times then wait for the line, never going back.
TEST_F(ClockCorrelationTest, a_jump_of_the_delivery_time_asks_for_a_point_and_keeps_the_line) {
    oscillator_sim::Scenario s = wandering(0.05, 400 * SEC, 6);
    s.latencyJumpAt = 300 * SEC;
    s.latencyJumpBy = 400 * MSEC;
    const oscillator_sim::Result r = oscillator_sim::run(s);
    EXPECT_GT(r.info.pointsWanted, 0u);
    EXPECT_EQ(r.info.clockSteps, 0u);
    EXPECT_EQ(r.wentBack, 0);
    EXPECT_LT(r.largestErrorAfterJump, 401 * MSEC);
    EXPECT_LT(r.largestError, 150 * USEC);  // from 5 s after the jump on, as before it
    // Held while the point was on its way: a few packets, not the stretch until the next one.
    EXPECT_LE(r.info.heldPackets, 10u);
}

// Packets of one list arriving after a later one of another (reordered on the way, 60 ms):
// each keeps its own time, and the in-order ones go on from the latest.
TEST_F(ClockCorrelationTest, a_late_packet_keeps_its_own_time) {
    oscillator_sim::Scenario s = wandering(0.05, 300 * SEC, 7);
    s.lateEvery = 20;
    s.lateBy = 60 * MSEC;
    const oscillator_sim::Result r = oscillator_sim::run(s);
    EXPECT_LT(r.largestError, 150 * USEC);
    EXPECT_EQ(r.info.heldPackets, 0u);
    EXPECT_EQ(r.info.clockSteps, 0u);
}

// A slave that reads its clock as soon as GET_DAQ_CLOCK is in and answers up to 2 ms later: the
// midpoints lie late by half of that, but no earlier than the command went out; the intervals
// bound the line: the root mean square error is a quarter less than the midpoints alone give.
TEST_F(ClockCorrelationTest, the_intervals_bound_a_line_whose_midpoints_lie_late) {
    oscillator_sim::Scenario s = wandering(0.05, 300 * SEC, 5);
    s.slowAnswers = true;
    const oscillator_sim::Result r = oscillator_sim::run(s);
    std::printf("[ slow answers ] largest error %.1f us, root mean square %.1f us\n",
                static_cast<double>(r.largestError) / 1e3, r.rmsError / 1e3);
    EXPECT_LT(r.largestError, 300 * USEC);
    EXPECT_LT(r.rmsError, 55.0 * USEC);  // 64 us on the midpoints alone
    EXPECT_EQ(r.info.clockSteps, 0u);
}

struct GarbageCase {
    const char* name;
    oscillator_sim::Answers answers;
    double driftPpm;
    double maxDriftPpm;  // 0: the default bound
    int32_t refusal;     // -1: any refusal
};

class ClockCorrelationGarbage : public ClockCorrelationTest,
                                public ::testing::WithParamInterface<GarbageCase> {};

// Answers that no oscillator gives switch the correlation off for good within the first points;
// the counter rule stamps the samples from then on, going on from the last sample time.
TEST_P(ClockCorrelationGarbage, implausible_answers_switch_the_correlation_off_for_good) {
    const GarbageCase& c = GetParam();
    oscillator_sim::Scenario s = wandering(0.0, 30 * SEC, 8);
    s.maxDriftPpm = c.maxDriftPpm;
    s.answers = c.answers;
    s.driftPpm = c.driftPpm;
    s.warmUp = 0;
    const oscillator_sim::Result r = oscillator_sim::run(s);
    std::printf("[ %s ] refusal %d, drift %+.0f ppm, checked %llu, contradicting %llu\n", c.name,
                r.info.refusal, r.info.refusedDriftPpm,
                static_cast<unsigned long long>(r.info.pointsChecked),
                static_cast<unsigned long long>(r.info.pointsContradicting));
    if (c.refusal < 0) {
        EXPECT_NE(r.info.refusal, clockCorrelationNone);
    } else {
        EXPECT_EQ(r.info.refusal, c.refusal);
    }
    EXPECT_FALSE(r.info.enabled);
    EXPECT_FALSE(r.info.lineInUse);
    EXPECT_EQ(r.wentBack, 0);
    EXPECT_EQ(r.offCounterRule, 0);
    if (c.answers == oscillator_sim::Answers::Microseconds) {
        EXPECT_DOUBLE_EQ(r.info.unitsRatio, 1000.0);
    }
    // Switched off within the first seconds (twenty points a second in the first minute).
    EXPECT_LT(r.info.pointsGiven, 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClockCorrelationGarbage,
    ::testing::Values(GarbageCase{"byte_swapped", oscillator_sim::Answers::ByteSwapped, 50.0, 0,
                                  clockCorrelationContradictsTimestamps},
                      GarbageCase{"random", oscillator_sim::Answers::Random, 50.0, 0,
                                  clockCorrelationContradictsTimestamps},
                      GarbageCase{"microseconds", oscillator_sim::Answers::Microseconds, 50.0, 0,
                                  clockCorrelationUnitsDiffer},
                      GarbageCase{"drift_beyond_the_default_bound",
                                  oscillator_sim::Answers::Counter, 1500.0, 0,
                                  clockCorrelationDriftBeyondBound},
                      GarbageCase{"drift_beyond_a_bound_set_lower",
                                  oscillator_sim::Answers::Counter, 300.0, 200.0,
                                  clockCorrelationDriftBeyondBound}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

// A drift within the bound that is set is followed.
TEST_F(ClockCorrelationTest, a_drift_within_the_bound_is_followed) {
    oscillator_sim::Scenario s = wandering(0.0, 60 * SEC, 9);
    s.maxDriftPpm = 2000.0;
    s.driftPpm = 1500.0;
    s.warmUp = 30 * SEC;
    const oscillator_sim::Result r = oscillator_sim::run(s);
    EXPECT_EQ(r.info.refusal, clockCorrelationNone);
    EXPECT_TRUE(r.info.lineInUse);
    EXPECT_NEAR(r.info.driftPpm, 1500.0, 5.0);
    EXPECT_LT(r.largestError, 200 * USEC);
}

}  // namespace
