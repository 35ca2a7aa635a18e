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
// The points go to a RateTracker (clock_rate_tracker.h): Kalman filters of offset and rate, each
// assuming its own wander of the slave's oscillator, weighed by how well they foretell the points,
// so that a steady crystal is averaged over minutes and a wandering one followed closely. Points
// whose round trip is far longer than the usual ones are left out. The tracked line host =
// f(counter) is then kept inside the band that the intervals of the recent points leave open,
// over as long a span as the tracked wander keeps the line straight to within BAND_BEND_NSEC.
// A point that the line puts outside its own interval, by more than the line's own error (a
// margin, twice the points' spread about it and three of the tracker's standard errors there),
// is not used: when the next point agrees with it rather than with the line, the slave's clock
// stepped (a reset, a jump). The points from there on form a segment with an offset of its own;
// the tracker starts its offset again from the step and keeps its rate (the oscillator did not
// change), and the band rests on the newest segment's points.
//
// Each time-stamped packet's counter, extended to 64 bits across its wraps, is mapped through the
// line. A change of the line is not stepped into the sample times: the difference is kept as a
// correction that runs out at no more than SLEW_PPM of the counter's time, so in-order packets
// never go backwards; only the line fitted after a detected step is taken at once (forward; a
// step back holds the sample time until the line reaches it). A packet that the line would put
// after the moment it arrived, far behind the previous packet, or far longer before its arrival
// than the packets before it were (LATE_LIMIT), means the slave's clock stepped before the points
// could tell, or the way to the host got slower; such packets are stamped from their arrival
// (less the delivery time seen last), and a point is asked for at once (pointsWanted) to tell
// which: a point off the line begins the step's detection, one on the line says the way got
// slower, and the line stamps the packets again. Until MIN_POINTS points are in, and until
// MIN_CHECKED points were found to agree with the DAQ timestamps, the counter rule stamps the
// packets. The wander tracked also tells how often points are wanted (pointPeriodNsec).
//
// Plausibility. Garbage answers (a counter read in another byte order, a clock of another unit,
// random values) make lines all the same. The correlation switches itself off for good, and the
// counter rule goes on from the last sample time, when a fit's drift lies beyond the bound
// (setClockCorrelationMaxDriftPpm) by more than its uncertainty (a rate of a power of ten is
// reported as a clock in other units), or when CONTRADICTIONS_LIMIT of the last CHECK_HISTORY
// points disagree with the DAQ timestamps decoded within CHECK_NEAR_NSEC of them: a point read
// the counter after the packet was sampled and before it was decoded (within MAX_LATENCY_NSEC).
// Contradictions switch it off only once the rate has been fitted, which tells a clock of other
// units (that contradicts the timestamps as well) for what it is.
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

#include "xcp_daq/clock_rate_tracker.h"
#include "xcp_daq/measlink.h"

namespace measlink_internal {

// One correlation point, on 64-bit time lines: the counter extended across its wraps and the
// host clock in nanoseconds since the epoch.
struct CorrelationPoint {
    int64_t counter = 0;
    int64_t hostMid = 0;   // midpoint of the host readings around the command
    int64_t halfSpan = 0;  // half the round trip; the point lies within hostMid +- halfSpan
    uint64_t segment = 0;  // which stretch between steps of the slave's clock it belongs to
    bool leftOut = false;  // a round trip far longer than the usual ones: not tracked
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

// The value congruent to `counter` modulo 2^32 that lies nearest to `near`.
int64_t extendCounter(uint32_t counter, int64_t near);

class ClockCorrelation {
public:
    static constexpr size_t MIN_POINTS = 5;
    // The recent points, kept for the band, the usual round trip and the report (the tracker
    // holds the rest of what they said).
    static constexpr size_t WINDOW_POINTS = 2048;
    static constexpr int64_t WINDOW_SPAN_NSEC = 300 * 1000000000LL;
    static constexpr double SLEW_PPM = 500.0;
    // Points found to agree with the DAQ timestamps before the line stamps packets; of the last
    // CHECK_HISTORY points compared with them, CONTRADICTIONS_LIMIT that disagree end it.
    static constexpr size_t MIN_CHECKED = 3;
    static constexpr size_t CHECK_HISTORY = 10;
    static constexpr size_t CONTRADICTIONS_LIMIT = 3;

    // Control thread.
    void enable();
    void disable();
    bool addPoint(uint32_t counter, int64_t hostBefore, int64_t hostAfter);
    clockCorrelationState info() const;
    // The drift bound; kept across enable() (it is set before), back to the default at reset().
    void setMaxDriftPpm(double ppm);
    // Back to the state at load (off, no points); tests and resetProcessState.
    void reset();

    bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

    // Worker: gives the packet with counter `timestamp`, decoded at host time hostNow, its
    // correlated sample time. *sampleTime holds the counter rule's sample time for this packet and
    // is left so while the line is not ready.
    void stampPacket(uint32_t timestamp, int64_t hostNow, timespec* sampleTime);

private:
    void clearLocked();
    void makeLineLocked();
    bool longRoundTripLocked(const CorrelationPoint& p) const;
    double xOf(const CorrelationPoint& p) const;
    double yOf(const CorrelationPoint& p) const;
    void trimWindowLocked();
    int64_t extendPacketCounter(uint32_t timestamp, int64_t hostNow) const;
    // Compares a point with the DAQ timestamp decoded last; may switch the correlation off.
    void checkAgainstPacketsLocked(uint32_t counter, const CorrelationPoint& p);
    void checkRateLocked(double beta, double betaSigma);
    void refuseLocked(clockCorrelationRefusal why);
    bool addPointLocked(uint32_t counter, int64_t hostBefore, int64_t hostAfter);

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
    RateTracker tracker_;
    int64_t originCounter_ = 0;  // the tracker's offsets are host less counter from here
    int64_t originHost_ = 0;
    uint64_t pointsOnLine_ = 0;  // points that agreed with the line they met

    // Plausibility.
    double maxDriftPpm_ = MEASLINK_DEFAULT_CLOCK_MAX_DRIFT_PPM;  // kept across enable and clear
    clockCorrelationRefusal refusal_ = clockCorrelationNone;
    double refusedDriftPpm_ = 0.0;
    double unitsRatio_ = 0.0;
    bool haveRawPacket_ = false;
    uint32_t rawTimestamp_ = 0;  // the DAQ timestamp decoded last, and when
    int64_t rawHostNow_ = 0;
    uint64_t checkBits_ = 0;  // the last CHECK_HISTORY checks, newest lowest: 1 contradicted
    uint64_t pointsChecked_ = 0;
    uint64_t pointsContradicting_ = 0;
    uint64_t pointsAgreeing_ = 0;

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
    // Packets stamped from their arrival asked for a point; the next point answers it.
    bool pointAsked_ = false;
    // pointsOnLine_ when packets began to arrive later than before; a point on the line since
    // says the way got slower (the line is right). UINT64_MAX: no such stretch.
    uint64_t slowerSince_ = UINT64_MAX;
    uint64_t pointsWanted_ = 0;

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
