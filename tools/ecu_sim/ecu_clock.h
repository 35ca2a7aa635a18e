// The ECU's clock: nanoseconds on a 64-bit count, of which DAQ packets carry the low 32 bits.
//
// The clock reads `start` (the --timestamp-start value) when the simulator starts and again
// whenever DAQ starts while no list was running, then runs with the host's steady clock. A
// receiver that extends the 32-bit timestamps from its first sample on therefore knows the
// full ECU time of every sample, which the signal functions take (signals.h).
//
// With a drift (ClockDrift) the clock runs at its own rate instead, as an ECU's oscillator does
// against the host's: off by a fixed number of ppm, wandering from it in a random walk (a new
// rate each second of host time), and stepping once by a given amount at a given host time.
// hostTimeOf() tells at which host time (CLOCK_REALTIME) the clock read a given ECU time, so
// that a test can know the true sampling time of every sample.
//
// Used only by the simulator's service thread (or by a test's own thread).
#ifndef ECUSIM_ECU_CLOCK_H
#define ECUSIM_ECU_CLOCK_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>

namespace ecusim {

struct ClockDrift {
    double ppm = 0.0;           // the ECU's clock against the host's: + runs fast; |ppm| <= 500
    double wanderPpm = 0.0;     // standard deviation of the rate's change per second, in ppm
    double stepAtSeconds = -1;  // host seconds after the start at which the clock steps; < 0 never
    int64_t stepNs = 0;         // by this much (negative: back)
    uint64_t seed = 1;          // of the random walk

    bool active() const { return ppm != 0.0 || wanderPpm != 0.0 || stepAtSeconds >= 0; }
};

class EcuClock {
public:
    explicit EcuClock(uint64_t startNs = 0, ClockDrift drift = {});

    uint64_t now() const;

    // Sets the clock back to its start value.
    void restart();

    uint64_t start() const { return start_; }

    // Stops the clock at t, for tests that need exact times; restart() then sets it to start.
    void setManual(uint64_t t) { manual_ = t; }

    // Host time (nanoseconds since the epoch, CLOCK_REALTIME) at which the clock read ecuTime;
    // for the last few seconds of ECU time.
    int64_t hostTimeOf(uint64_t ecuTime) const;

    // The clock's rate against the host's at present, less one, in ppm.
    double ratePpm() const { return (rate_ - 1.0) * 1e6; }

private:
    using Steady = std::chrono::steady_clock;

    // One second of host time at one rate: the raw clock (ECU time before the start offset)
    // reads rawStart at steadyStart and runs at `rate` from there.
    struct Segment {
        int64_t steadyStart = 0;
        int64_t rawStart = 0;
        double rate = 1.0;
    };

    int64_t steadyElapsed() const;
    void advanceTo(int64_t steady) const;
    int64_t rawAt(int64_t steady) const;

    uint64_t start_;
    ClockDrift drift_;
    Steady::time_point created_;
    int64_t realtimeAtCreation_ = 0;
    int64_t originRaw_ = 0;  // the raw clock at the last (re)start
    std::optional<uint64_t> manual_;
    // The drift's state moves on as the clock is read.
    mutable Segment current_;
    mutable std::deque<Segment> history_;  // the last few closed segments, oldest first
    mutable double rate_ = 1.0;
    mutable bool stepped_ = false;
    mutable std::mt19937_64 random_;
};

}  // namespace ecusim

#endif
