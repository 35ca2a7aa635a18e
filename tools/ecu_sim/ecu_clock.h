// The ECU's clock: nanoseconds on a 64-bit count, of which DAQ packets carry the low 32 bits.
//
// The clock reads `start` (the --timestamp-start value) when the simulator starts and again
// whenever DAQ starts while no list was running, then runs with the host's steady clock. A
// receiver that extends the 32-bit timestamps from its first sample on therefore knows the
// full ECU time of every sample, which the signal functions take (signals.h).
//
// Used only by the simulator's service thread (or by a test's own thread).
#ifndef ECUSIM_ECU_CLOCK_H
#define ECUSIM_ECU_CLOCK_H

#include <chrono>
#include <cstdint>
#include <optional>

namespace ecusim {

class EcuClock {
public:
    explicit EcuClock(uint64_t startNs = 0) : start_(startNs), origin_(Steady::now()) {}

    uint64_t now() const {
        if (manual_) return *manual_;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - origin_);
        return start_ + static_cast<uint64_t>(elapsed.count());
    }

    // Sets the clock back to its start value.
    void restart() {
        origin_ = Steady::now();
        if (manual_) manual_ = start_;
    }

    uint64_t start() const { return start_; }

    // Stops the clock at t, for tests that need exact times; restart() then sets it to start.
    void setManual(uint64_t t) { manual_ = t; }

private:
    using Steady = std::chrono::steady_clock;
    uint64_t start_;
    Steady::time_point origin_;
    std::optional<uint64_t> manual_;
};

}  // namespace ecusim

#endif
