#include "tools/ecu_sim/ecu_clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ecusim {
namespace {

constexpr int64_t NSEC_PER_SEC = 1000000000;
constexpr size_t HISTORY_SEGMENTS = 16;
// The random walk is held within this of 1, well outside what --clock-drift-ppm allows.
constexpr double MAX_RATE_OFFSET = 1000e-6;

int64_t realtimeNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * NSEC_PER_SEC + t.tv_nsec;
}

// A thread preempted between the reading of one clock and the other would shift every host time
// that hostTimeOf gives by its pause (milliseconds on a loaded machine). The real-time clock is
// therefore read between two readings of the steady clock, a few times, and the tightest pair
// is taken, with the steady reading in the middle of its two.
constexpr int PAIRING_TRIES = 16;
constexpr auto TIGHT_ENOUGH = std::chrono::microseconds(2);

struct ClockPair {
    std::chrono::steady_clock::time_point steady;
    int64_t realtime = 0;
};

ClockPair readBothClocks() {
    using Steady = std::chrono::steady_clock;
    ClockPair best;
    auto bestGap = Steady::duration::max();
    for (int i = 0; i < PAIRING_TRIES && bestGap > TIGHT_ENOUGH; ++i) {
        const Steady::time_point before = Steady::now();
        const int64_t realtime = realtimeNow();
        const Steady::time_point after = Steady::now();
        if (after - before < bestGap) {
            bestGap = after - before;
            best = {before + bestGap / 2, realtime};
        }
    }
    return best;
}

}  // namespace

EcuClock::EcuClock(uint64_t startNs, ClockDrift drift)
    : start_(startNs), drift_(drift), random_(drift.seed) {
    const ClockPair pair = readBothClocks();
    created_ = pair.steady;
    realtimeAtCreation_ = pair.realtime;
    rate_ = 1.0 + drift_.ppm * 1e-6;
    current_.rate = rate_;
}

int64_t EcuClock::steadyElapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - created_).count();
}

void EcuClock::advanceTo(int64_t steady) const {
    while (steady >= current_.steadyStart + NSEC_PER_SEC) {
        Segment next;
        next.steadyStart = current_.steadyStart + NSEC_PER_SEC;
        next.rawStart = current_.rawStart + std::llround(current_.rate * NSEC_PER_SEC);
        if (drift_.wanderPpm > 0.0) {
            std::normal_distribution<double> walk(0.0, drift_.wanderPpm * 1e-6);
            rate_ = std::clamp(rate_ + walk(random_), 1.0 - MAX_RATE_OFFSET, 1.0 + MAX_RATE_OFFSET);
        }
        next.rate = rate_;
        if (!stepped_ && drift_.stepAtSeconds >= 0 &&
            static_cast<double>(next.steadyStart) >= drift_.stepAtSeconds * 1e9) {
            next.rawStart += drift_.stepNs;
            stepped_ = true;
        }
        history_.push_back(current_);
        if (history_.size() > HISTORY_SEGMENTS) history_.pop_front();
        current_ = next;
    }
}

int64_t EcuClock::rawAt(int64_t steady) const {
    if (!drift_.active()) return steady;
    advanceTo(steady);
    return current_.rawStart +
           std::llround(current_.rate * static_cast<double>(steady - current_.steadyStart));
}

uint64_t EcuClock::now() const {
    if (manual_) return *manual_;
    const int64_t elapsed = std::max<int64_t>(0, rawAt(steadyElapsed()) - originRaw_);
    return start_ + static_cast<uint64_t>(elapsed);
}

void EcuClock::restart() {
    originRaw_ = rawAt(steadyElapsed());
    if (manual_) manual_ = start_;
}

int64_t EcuClock::hostTimeOf(uint64_t ecuTime) const {
    const int64_t raw = static_cast<int64_t>(ecuTime - start_) + originRaw_;
    if (!drift_.active()) return realtimeAtCreation_ + raw;
    // The newest segment that had begun by then; after a step back, ECU times repeat, and the
    // later reading is taken.
    const Segment* segment = &current_;
    if (raw < current_.rawStart) {
        for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
            segment = &*it;
            if (raw >= it->rawStart) break;
        }
    }
    const double steady = static_cast<double>(segment->steadyStart) +
                          static_cast<double>(raw - segment->rawStart) / segment->rate;
    return realtimeAtCreation_ + std::llround(steady);
}

}  // namespace ecusim
