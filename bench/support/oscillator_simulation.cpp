#include "bench/support/oscillator_simulation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "xcp_daq/measlink_internal.h"

namespace oscillator_sim {

namespace {

constexpr int64_t HOST_START = 1700000000 * SEC;
constexpr int64_t BURST = 60 * SEC;
constexpr int64_t BURST_POINT_PERIOD = 50 * MSEC;
// The slave reads its clock this long after the point is due (the task program's loop phase).
constexpr int64_t POINT_PHASE = 25 * MSEC;

timespec toTimespec(int64_t ns) {
    return timespec{static_cast<time_t>(ns / SEC), static_cast<long>(ns % SEC)};
}
int64_t toNsec(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * SEC + t.tv_nsec; }

// The slave's counter, advanced along host time (never back).
class Oscillator {
public:
    Oscillator(const Scenario& s, std::mt19937_64& random)
        : s_(s),
          random_(random),
          walk_(0.0, s.wanderPpm > 0 ? s.wanderPpm : 1.0),
          drift_(s.driftPpm) {}

    uint32_t at(int64_t t) {
        while (time_ < t) {
            const int64_t nextSecond = (time_ / SEC + 1) * SEC;
            const int64_t until = std::min(t, nextSecond);
            counter_ += static_cast<long double>(until - time_) * (1.0L + drift_ * 1e-6L);
            time_ = until;
            if (time_ == nextSecond && s_.wanderPpm > 0) drift_ += walk_(random_);
            if (!stepped_ && s_.stepAt >= 0 && time_ >= s_.stepAt) {
                counter_ += static_cast<long double>(s_.stepBy);
                stepped_ = true;
            }
        }
        return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(counter_)) & 0xFFFFFFFFu);
    }

    double drift() const { return drift_; }

private:
    const Scenario& s_;
    std::mt19937_64& random_;
    std::normal_distribution<double> walk_;
    double drift_;
    long double counter_ = 3900000000.0L;  // starts near the wrap
    int64_t time_ = 0;
    bool stepped_ = false;
};

struct Delivery {
    int64_t at;      // host time of delivery (from the start)
    int64_t taken;   // true sampling time, or when the slave read its clock
    int64_t before;  // points: host clock before the command
    uint32_t counter;
    bool isPoint;
    bool operator>(const Delivery& o) const { return at > o.at; }
};

}  // namespace

Result run(const Scenario& s) {
    measlink_internal::resetProcessState();
    measlink::enableClockCorrelation();
#ifndef MEASLINK_CLOCK_SIM_BEFORE
    if (s.maxDriftPpm > 0) measlink::setClockCorrelationMaxDriftPpm(s.maxDriftPpm);
#endif
    std::mt19937_64 random(s.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Oscillator slave(s, random);
    std::priority_queue<Delivery, std::vector<Delivery>, std::greater<Delivery>> pending;

    Result result;
    // CLOCK_SIM_TRACE=MICROSECONDS prints every sample whose error is larger, to stderr.
    const char* traceEnv = std::getenv("CLOCK_SIM_TRACE");
    FILE* trace = traceEnv != nullptr ? stderr : nullptr;
    const int64_t traceAbove = traceEnv != nullptr ? std::atoll(traceEnv) * USEC : 0;
    uint32_t last = 0;
    timespec sample{0, 0};
    timespec first{0, 0};
    int64_t previous = LLONG_MIN;
    int64_t stepDetectedAt = -1;
    int64_t nextPoint = 0;
    int64_t burstUntil = BURST;
    uint64_t stepsSeen = 0;
    [[maybe_unused]] uint64_t wantedSeen = 0;
    int64_t offSince = -1;

    double sumSquares = 0.0;
    uint64_t counted = 0;
    uint64_t micros = 12345;
    int64_t previousTaken = -1;
    int64_t previousStamped = 0;
    int64_t lastRead = 0;
    uint32_t previousCounter = 0;
    bool refusedSeen = false;
    const auto askPoint = [&](int64_t t) {
        const int64_t read = t + POINT_PHASE;
        int64_t there = 0;
        int64_t back = 0;
        if (s.slowAnswers) {
            there = static_cast<int64_t>(unit(random) * 50 * USEC);
            back = static_cast<int64_t>(unit(random) * 2 * MSEC);
        } else {
            there = static_cast<int64_t>(unit(random) * MSEC);
            back = static_cast<int64_t>(unit(random) * MSEC);
            if (unit(random) < 0.01) (unit(random) < 0.5 ? there : back) += 50 * MSEC;
        }
        uint32_t answer = slave.at(read);
        switch (s.answers) {
            case Answers::Counter:
                break;
            case Answers::ByteSwapped:
                answer = ((answer & 0xFFu) << 24U) | ((answer & 0xFF00u) << 8U) |
                         ((answer >> 8U) & 0xFF00u) | (answer >> 24U);
                break;
            case Answers::Random:
                answer = static_cast<uint32_t>(random());
                break;
            case Answers::Microseconds:
                micros += static_cast<uint64_t>(read - lastRead) / 1000U;
                lastRead = read;
                answer = static_cast<uint32_t>(micros);
                break;
        }
        pending.push({read + back, read, read - there, answer, true});
    };

    const auto deliver = [&](const Delivery& d) {
        if (d.isPoint) {
            const timespec before = toTimespec(HOST_START + d.before);
            const timespec after = toTimespec(HOST_START + d.at);
            measlink::addClockCorrelationPoint(d.counter, &before, &after);
            clockCorrelationState info{};
            measlink::getClockCorrelationState(&info);
            if (info.clockSteps != stepsSeen) {
                stepsSeen = info.clockSteps;
                burstUntil = d.at + BURST;
                if (s.stepAt >= 0 && d.taken >= s.stepAt && stepDetectedAt < 0) {
                    stepDetectedAt = d.at;
                    result.stepDetectedAfter = d.at - s.stepAt;
                }
            }
            return;
        }
        if (first.tv_sec == 0) first = toTimespec(HOST_START + d.at);
        tovrix_standin::set_test_clock(toTimespec(HOST_START + d.at));
        const int64_t before = toNsec(sample);
        calculate_rollover(d.counter, &last, &sample, &first);
        const int64_t stamped = toNsec(sample) - HOST_START;
        if (refusedSeen && first.tv_sec != 0 && before != 0) {
            const auto step =
                static_cast<int64_t>(static_cast<uint32_t>(d.counter - previousCounter));
            if (toNsec(sample) != before + step) ++result.offCounterRule;
        }
        previousCounter = d.counter;
#ifndef MEASLINK_CLOCK_SIM_BEFORE
        {
            clockCorrelationState now{};
            measlink::getClockCorrelationState(&now);
            refusedSeen = now.refusal != clockCorrelationNone;
        }
#endif
        if (stamped < previous) ++result.wentBack;
        previous = stamped;
        const int64_t error = std::llabs(stamped - d.taken);
        if (trace != nullptr && error > traceAbove) {
            clockCorrelationState info{};
            measlink::getClockCorrelationState(&info);
            std::fprintf(trace,
                         "t %.3f err %+.1f us held %llu steps %llu inuse %d points %llu off %llu "
                         "fit %llu drift %.2f",
                         static_cast<double>(d.taken) / 1e9,
                         static_cast<double>(stamped - d.taken) / 1e3,
                         static_cast<unsigned long long>(info.heldPackets),
                         static_cast<unsigned long long>(info.clockSteps), info.lineInUse ? 1 : 0,
                         static_cast<unsigned long long>(info.pointsGiven),
                         static_cast<unsigned long long>(info.pointsOffLine),
                         static_cast<unsigned long long>(info.pointsInFit), info.driftPpm);
#ifndef MEASLINK_CLOCK_SIM_BEFORE
            std::fprintf(trace, " wanted %llu wander %.2f",
                         static_cast<unsigned long long>(info.pointsWanted), info.wanderPpm);
#endif
            std::fprintf(trace, "\n");
        }
        if (d.taken < s.warmUp) return;
        const bool aroundStep = s.stepAt >= 0 && d.taken >= s.stepAt &&
                                (stepDetectedAt < 0 || d.taken < stepDetectedAt + 10 * SEC);
        if (!aroundStep && d.taken > previousTaken && previousTaken >= s.warmUp) {
            const int64_t spacing = (stamped - previousStamped) - (d.taken - previousTaken);
            result.largestSpacingError =
                std::max<int64_t>(result.largestSpacingError, std::llabs(spacing));
        }
        if (d.taken > previousTaken) {
            previousTaken = d.taken;
            previousStamped = stamped;
        }
        if (aroundStep) {
            result.largestErrorAroundStep = std::max(result.largestErrorAroundStep, error);
            if (error > 2 * MSEC) {
                if (offSince < 0) offSince = d.taken;
            } else if (offSince >= 0) {
                result.timeOffAroundStep += d.taken - offSince;
                offSince = -1;
            }
            return;
        }
        if (s.latencyJumpAt >= 0 && d.taken >= s.latencyJumpAt &&
            d.taken < s.latencyJumpAt + 5 * SEC) {
            result.largestErrorAfterJump = std::max(result.largestErrorAfterJump, error);
            return;
        }
        result.largestError = std::max(result.largestError, error);
        sumSquares += static_cast<double>(error) * static_cast<double>(error);
        ++counted;
    };

    for (int64_t t = 0; t < s.duration; t += s.samplePeriod) {
        int64_t delay =
            static_cast<int64_t>(100 * USEC + unit(random) * 500 * USEC) + s.deliveryDelay;
        if (s.latencyJumpAt >= 0 && t >= s.latencyJumpAt) delay += s.latencyJumpBy;
        if (s.lateEvery > 0 && (t / s.samplePeriod) % s.lateEvery == s.lateEvery - 1) {
            delay += s.lateBy;
        }
        pending.push({t + delay, t, 0, slave.at(t), false});
#ifndef MEASLINK_CLOCK_SIM_BEFORE
        clockCorrelationState info{};
        measlink::getClockCorrelationState(&info);
        if (info.pointsWanted != wantedSeen) {
            wantedSeen = info.pointsWanted;
            nextPoint = t;
        }
#endif
        if (t >= nextPoint) {
            askPoint(t);
            int64_t period = s.pointPeriod;
#ifndef MEASLINK_CLOCK_SIM_BEFORE
            if (s.followWander && info.pointPeriodNsec > 0) {
                period = std::min(period, info.pointPeriodNsec);
            }
#endif
            nextPoint = t + (t < burstUntil ? BURST_POINT_PERIOD : period);
        }
        while (!pending.empty() && pending.top().at < t + s.samplePeriod) {
            deliver(pending.top());
            pending.pop();
        }
    }
    while (!pending.empty()) {
        deliver(pending.top());
        pending.pop();
    }
    if (offSince >= 0) result.timeOffAroundStep += previous - offSince;
    if (counted > 0) result.rmsError = std::sqrt(sumSquares / static_cast<double>(counted));
    measlink::getClockCorrelationState(&result.info);
    const uint64_t ownSteps = s.stepAt >= 0 && s.stepAt < s.duration ? 1 : 0;
    result.falseSteps = result.info.clockSteps > ownSteps ? result.info.clockSteps - ownSteps : 0;
    result.finalRatePpm = slave.drift();
    return result;
}

}  // namespace oscillator_sim
