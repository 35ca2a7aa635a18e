// A signal's rate over a window of its own sample times: (writes now - writes then) / (sample
// time now - sample time then), "then" being the newest look at least a window back. Counting by
// sample time rather than by the clock of the looks gives a periodic signal its exact rate (a
// 10 Hz list shows 10.0) however the looks fall between its samples; the window, long enough for
// the slowest list, smooths losses.
#ifndef OUTPUTS_SIGNAL_RATE_H
#define OUTPUTS_SIGNAL_RATE_H

#include <cstdint>
#include <deque>
#include <optional>

namespace xcptask {

class SignalRate {
public:
    explicit SignalRate(int64_t windowNs) : windowNs_(windowNs) {}

    // One look: the variable's write count and the sample time of its latest value (ns), and
    // the wall time of the look (ns, any steady clock).
    void look(uint64_t writes, int64_t sampleTimeNs, int64_t wallNs);

    // Writes per second of sample time; nullopt until two looks have seen different values.
    // 0 once nothing has been written for two windows of wall time.
    std::optional<double> perSecond() const;

private:
    struct Look {
        uint64_t writes;
        int64_t sampleTimeNs;
    };
    int64_t windowNs_;
    std::deque<Look> looks_;  // oldest first; only looks that saw a new value
    int64_t lastChangeWallNs_ = 0;
    int64_t lastWallNs_ = 0;
};

}  // namespace xcptask

#endif
