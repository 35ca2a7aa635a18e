// Correlation of the slave's timestamp counter with the host clock (opt-in).
//
// The counter rule (calculate_rollover) advances the sample time by the slave's counter alone,
// so it walks away from the host clock at the rate the two oscillators differ (50 ppm is 4.3 s a
// day). In correlated mode the task program hands in correlation points: one reading of the
// slave's counter (GET_DAQ_CLOCK) with the host clock just before the command went out and just
// after the response came in. The slave read its counter somewhere inside that interval, so the
// interval is a hard bound on where the point lies; its midpoint is the estimate and its half
// width the uncertainty.
//
// From the recent points a line host = f(counter) is fitted (offset and rate) by weighted least
// squares: weight 1/(half round trip)^2, points whose round trip is far longer than the usual
// ones left out, over a window of the last WINDOW_POINTS points (at most WINDOW_SPAN_NSEC of
// host time) so that the rate follows a slow change of the oscillators. The line is then
// kept inside the band that the intervals of the last two minutes of points leave open. A point
// that the line puts outside its own interval, by more than the line's own error (a margin and
// twice the points' spread about it), is not used: when the next point agrees with it
// rather than with the line, the slave's clock stepped (a reset, a jump). The points from there
// on form a segment with an offset of its own; the rate is still fitted over the points before
// the step as well (the oscillator did not change), and the line is the newest segment's.
//
// Each time-stamped packet's counter, extended to 64 bits across its wraps, is mapped through the
// line. A change of the line is not stepped into the sample times: the difference is kept as a
// correction that runs out at no more than SLEW_PPM of the counter's time, so in-order packets
// never go backwards; only the line fitted after a detected step is taken at once (forward; a
// step back holds the sample time until the line reaches it). A packet that the line would put
// after the moment it arrived, or far behind the previous packet, means the slave's clock stepped
// before the points could tell; such packets are stamped from their arrival (less the delivery
// time seen last) until the step is detected. Until MIN_POINTS points are in, the counter rule
// stamps the packets.
//
// Threads: points and the report come from the control thread, packets from the worker; one
// mutex guards everything (taken once per time-stamped packet, uncontended but for the one
// point a second). `enabled` is read without it first so that the default mode pays one load.
#ifndef MEASLINK_CLOCK_CORRELATION_H
#define MEASLINK_CLOCK_CORRELATION_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "xcp_daq/measlink.h"

namespace measlink_internal {

// One correlation point, on 64-bit time lines: the counter extended across its wraps and the
// host clock in nanoseconds since the epoch.
struct CorrelationPoint {
    int64_t counter = 0;
    int64_t hostMid = 0;   // midpoint of the host readings around the command
    int64_t halfSpan = 0;  // half the round trip; the point lies within hostMid +- halfSpan
    uint64_t segment = 0;  // which stretch between steps of the slave's clock it belongs to
};

// host = hostRef + (counter - counterRef) + offset + beta * (counter - counterRef). The counter's
// own nanoseconds stay exact in integers; offset and beta (the rate difference, host ns per
// counter ns less one) are small and kept as doubles.
struct CorrelationLine {
    int64_t counterRef = 0;
    int64_t hostRef = 0;
    double offset = 0.0;
    double beta = 0.0;

    int64_t hostAt(int64_t counter) const;
    int64_t counterAt(int64_t host) const;
};

struct LineFit {
    bool ok = false;
    CorrelationLine line;
    double spreadNsec = 0.0;  // root mean square of the used points' distances from the line
    uint64_t used = 0;
    uint64_t leftOut = 0;  // long round trips and points outside their own interval
};

// Fits the line through the points (oldest first), for the newest point's segment. Each segment
// has an offset of its own and all share the rate, which needs two points apart in counter in
// one segment.
LineFit fitCorrelationLine(const std::deque<CorrelationPoint>& points);

// The value congruent to `counter` modulo 2^32 that lies nearest to `near`.
int64_t extendCounter(uint32_t counter, int64_t near);

class ClockCorrelation {
public:
    static constexpr size_t MIN_POINTS = 5;
    static constexpr size_t WINDOW_POINTS = 2048;
    static constexpr int64_t WINDOW_SPAN_NSEC = 300 * 1000000000LL;
    static constexpr double SLEW_PPM = 500.0;

    // Control thread.
    void enable();
    void disable();
    bool addPoint(uint32_t counter, int64_t hostBefore, int64_t hostAfter);
    clockCorrelationInfo info() const;
    // Back to the state at load (off, no points); tests and resetProcessState.
    void reset();

    bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

    // Worker: gives the packet with counter `timestamp`, decoded at host time hostNow, its
    // correlated sample time. *sampleTime holds the counter rule's sample time for this packet and
    // is left so while the line is not ready.
    void stampPacket(uint32_t timestamp, int64_t hostNow, timespec* sampleTime);

private:
    void clearLocked();
    void refitLocked();
    void trimWindowLocked();
    int64_t extendPacketCounter(uint32_t timestamp, int64_t hostNow) const;

    mutable std::mutex lock_;
    std::atomic<bool> enabled_{false};

    // Points and the fit.
    std::deque<CorrelationPoint> window_;
    std::vector<CorrelationPoint> stepCandidates_;
    bool haveLine_ = false;
    CorrelationLine line_;
    uint64_t lineVersion_ = 0;
    uint64_t stepVersion_ = 0;  // lineVersion_ of the line fitted at the last detected step
    uint64_t segment_ = 0;      // the segment of the points since the last detected step
    bool havePoint_ = false;
    CorrelationPoint lastPoint_;
    double spreadNsec_ = 0.0;

    // Packets.
    bool havePacket_ = false;
    bool engaged_ = false;  // the line stamps the packets
    int64_t lastCounter_ = 0;
    int64_t lastHostNow_ = 0;
    int64_t lastSample_ = 0;
    int64_t lastLatency_ = 0;
    double correction_ = 0.0;  // added to the line; runs out at SLEW_PPM
    CorrelationLine mappedLine_;
    uint64_t mappedVersion_ = 0;

    // Report.
    uint64_t pointsGiven_ = 0;
    uint64_t pointsRefused_ = 0;
    uint64_t pointsOffLine_ = 0;
    uint64_t fitUsed_ = 0;
    uint64_t fitLeftOut_ = 0;
    uint64_t clockSteps_ = 0;
    uint64_t heldPackets_ = 0;
    int64_t largestCorrection_ = 0;
    int64_t engagementCorrection_ = 0;
};

extern ClockCorrelation clockCorrelation;

// The hook of calculate_rollover: in correlated mode, replaces the counter rule's sample time of
// the packet just advanced. One relaxed load while the mode is off.
inline void correlateSampleTime(uint32_t timestamp, const timespec& now, timespec* sampleTime) {
    if (!clockCorrelation.enabled()) return;
    clockCorrelation.stampPacket(
        timestamp, static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec, sampleTime);
}

}  // namespace measlink_internal

#endif
