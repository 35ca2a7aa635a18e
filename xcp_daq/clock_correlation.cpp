// Correlation of the slave's timestamp counter with the host clock; see clock_correlation.h.
#include "xcp_daq/clock_correlation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "xcp_daq/process_state.h"

namespace measlink_internal {

ClockCorrelation clockCorrelation;

namespace {

const ProcessStateReset clockCorrelationReset{[] { clockCorrelation.reset(); }};

constexpr int64_t NSEC_PER_SEC = 1000000000;
constexpr int64_t USEC = 1000;
constexpr int64_t MSEC = 1000000;

// A point is left out of the fit when its round trip is this many times the window's median
// and also longer than the median by ROUND_TRIP_MARGIN: a queue in the network or a busy slave,
// not the usual jitter.
constexpr int64_t ROUND_TRIP_FACTOR = 3;
constexpr int64_t ROUND_TRIP_MARGIN_NSEC = 250 * USEC;
// The usual round trip is the median of at least this many points.
constexpr size_t ROUND_TRIP_MIN_POINTS = 3;
// Added to every half round trip (squares summed) before the tracker weighs the point.
constexpr double WEIGHT_FLOOR_NSEC = 20.0 * USEC;
// How far outside its own interval the line may put a point before it counts as off the line,
// beyond the line's own error (tens of microseconds) and the points' scatter about it.
constexpr int64_t STEP_TOLERANCE_NSEC = 500 * USEC;
// And this many times the line's spread (the root mean square distance of its points from it).
constexpr double STEP_SPREAD_FACTOR = 2.0;
// The band rests on the points over which the chosen filter's wander bends the line by no more
// than this (a steady oscillator: the last two minutes; one that wanders: seconds).
constexpr double BAND_BEND_NSEC = 20.0 * USEC;
constexpr int64_t BAND_SPAN_MAX_NSEC = 120 * NSEC_PER_SEC;
// Points wanted once a second up to this wander, more often above it, at most ten a second.
constexpr double POINT_PERIOD_WANDER_PPM = 0.0125;
constexpr int64_t POINT_PERIOD_MAX_NSEC = 1 * NSEC_PER_SEC;
constexpr int64_t POINT_PERIOD_MIN_NSEC = 100 * MSEC;
// And three of the line's own standard errors at a point before it counts as off the line.
constexpr double STEP_SIGMA_FACTOR = 3.0;
// A packet cannot have been sampled after it arrived; the line's error is far smaller than this.
constexpr int64_t CAUSAL_TOLERANCE_NSEC = 1 * MSEC;
// An in-order packet's counter may fall this far behind the previous one (datagrams reordered
// on the way, lists sent in a slightly different order than sampled); further is a step.
constexpr int64_t LATE_LIMIT_NSEC = 100 * MSEC;
// At the switch from the counter rule, a difference up to this is slewed in; a larger one means
// the counter rule was far off, and the line is taken (forward at once; backward by holding the
// sample time until the line reaches it).
constexpr double ENGAGE_SLEW_LIMIT_NSEC = 50.0 * MSEC;
// Packets decoded within this host time of the previous one extend their counter from it.
constexpr int64_t CONTINUITY_NSEC = 1 * NSEC_PER_SEC;
// A point is compared with the DAQ timestamp decoded within this host time of it, and may lie
// this much outside the span that the packet's delivery allows (the host's reading jitter).
constexpr int64_t CHECK_NEAR_NSEC = 1 * NSEC_PER_SEC;
constexpr int64_t CHECK_SLACK_NSEC = 2 * MSEC;
// A refused rate within this many decades of a power of ten (5 %) is a clock of another unit.
constexpr double UNITS_TOLERANCE_DECADES = 0.02;
// The delivery time used while holding is bounded: a worker that fell behind must not pull the
// sample times far back.
constexpr int64_t MAX_LATENCY_NSEC = 1 * NSEC_PER_SEC;

int64_t toNsec(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * NSEC_PER_SEC + t.tv_nsec;
}

timespec fromNsec(int64_t nanoseconds) {
    int64_t seconds = nanoseconds / NSEC_PER_SEC;
    int64_t rest = nanoseconds % NSEC_PER_SEC;
    if (rest < 0) {
        rest += NSEC_PER_SEC;
        seconds -= 1;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest)};
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

int64_t CorrelationLine::hostAt(int64_t counter) const {
    const int64_t d = counter - counterRef;
    return hostRef + d + std::llround(offset + beta * static_cast<double>(d));
}

int64_t CorrelationLine::counterAt(int64_t host) const {
    const double d = (static_cast<double>(host - hostRef) - offset) / (1.0 + beta);
    return counterRef + std::llround(d);
}

int64_t extendCounter(uint32_t counter, int64_t near) {
    const auto step = static_cast<int32_t>(counter - static_cast<uint32_t>(near));
    return near + step;
}

namespace {

// The square of a point's half interval, for the tracker; a round trip measured as 0 is not
// taken for an exact point.
double halfSpanSquared(const CorrelationPoint& p) {
    const double span = static_cast<double>(p.halfSpan);
    return span * span + WEIGHT_FLOOR_NSEC * WEIGHT_FLOOR_NSEC;
}

}  // namespace

void ClockCorrelation::clearLocked() {
    window_.clear();
    stepCandidates_.clear();
    haveLine_ = false;
    line_ = CorrelationLine{};
    lineVersion_ = 0;
    stepVersion_ = 0;
    segment_ = 0;
    havePoint_ = false;
    lastPoint_ = CorrelationPoint{};
    spreadNsec_ = 0.0;
    tracker_.reset();
    originCounter_ = 0;
    originHost_ = 0;
    pointsOnLine_ = 0;
    refusal_ = clockCorrelationNone;
    refusedDriftPpm_ = 0.0;
    unitsRatio_ = 0.0;
    haveRawPacket_ = false;
    rawTimestamp_ = 0;
    rawHostNow_ = 0;
    checkBits_ = 0;
    pointsChecked_ = 0;
    pointsContradicting_ = 0;
    pointsAgreeing_ = 0;
    havePacket_ = false;
    engaged_ = false;
    lastCounter_ = 0;
    lastHostNow_ = 0;
    lastSample_ = 0;
    lastLatency_ = 0;
    correction_ = 0.0;
    mappedLine_ = CorrelationLine{};
    mappedVersion_ = 0;
    pointAsked_ = false;
    slowerSince_ = UINT64_MAX;
    pointsWanted_ = 0;
    pointsGiven_ = 0;
    pointsRefused_ = 0;
    pointsOffLine_ = 0;
    fitUsed_ = 0;
    fitLeftOut_ = 0;
    clockSteps_ = 0;
    heldPackets_ = 0;
    largestCorrection_ = 0;
    engagementCorrection_ = 0;
}

void ClockCorrelation::enable() {
    std::lock_guard<std::mutex> guard(lock_);
    clearLocked();
    enabled_.store(true, std::memory_order_relaxed);
}

void ClockCorrelation::disable() {
    // The report stays readable until the next enable.
    std::lock_guard<std::mutex> guard(lock_);
    enabled_.store(false, std::memory_order_relaxed);
    engaged_ = false;
}

void ClockCorrelation::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    clearLocked();
    maxDriftPpm_ = MEASLINK_DEFAULT_CLOCK_MAX_DRIFT_PPM;
    enabled_.store(false, std::memory_order_relaxed);
}

void ClockCorrelation::setMaxDriftPpm(double ppm) {
    std::lock_guard<std::mutex> guard(lock_);
    maxDriftPpm_ = ppm > 0.0 && std::isfinite(ppm) ? ppm : MEASLINK_DEFAULT_CLOCK_MAX_DRIFT_PPM;
}

void ClockCorrelation::refuseLocked(clockCorrelationRefusal why) {
    // For good: the counter rule goes on from the last sample time, and nothing here stamps a
    // packet again until the next enable.
    refusal_ = why;
    enabled_.store(false, std::memory_order_relaxed);
    engaged_ = false;
}

void ClockCorrelation::checkRateLocked(double beta, double betaSigma) {
    // host = (1 + beta) * counter. A rate beyond the bound by more than the fit's uncertainty
    // (a young line of jittery points can be thousands of ppm off and is not refused for it).
    const double limit = maxDriftPpm_ * 1e-6;
    if (std::fabs(beta) - 3.0 * betaSigma <= limit) return;
    // The filters, told that rates lie near 1, take many points to believe one far from it; the
    // report says what the points themselves say, from the segment's first to its newest.
    double rate = 1.0 + beta;
    const CorrelationPoint* oldest = nullptr;
    for (const CorrelationPoint& p : window_) {
        if (p.segment == segment_ && !p.leftOut) {
            oldest = &p;
            break;
        }
    }
    if (oldest != nullptr && lastPoint_.counter != oldest->counter) {
        rate = static_cast<double>(lastPoint_.hostMid - oldest->hostMid) /
               static_cast<double>(lastPoint_.counter - oldest->counter);
    }
    refusedDriftPpm_ = rate > 0.0 ? (1.0 / rate - 1.0) * 1e6 : -1e6;
    if (rate > 0.0) {
        const double decades = std::log10(rate);
        const double whole = std::round(decades);
        if (whole != 0.0 && std::fabs(decades - whole) < UNITS_TOLERANCE_DECADES) {
            unitsRatio_ = std::pow(10.0, whole);
            refuseLocked(clockCorrelationUnitsDiffer);
            return;
        }
    }
    // Answers that also contradict the DAQ timestamps are garbage rather than a fast crystal:
    // the more telling reason.
    if (static_cast<size_t>(std::popcount(checkBits_)) >= CONTRADICTIONS_LIMIT) {
        refuseLocked(clockCorrelationContradictsTimestamps);
        return;
    }
    refuseLocked(clockCorrelationDriftBeyondBound);
}

double ClockCorrelation::xOf(const CorrelationPoint& p) const {
    return static_cast<double>(p.counter - originCounter_);
}

double ClockCorrelation::yOf(const CorrelationPoint& p) const {
    return static_cast<double>((p.hostMid - originHost_) - (p.counter - originCounter_));
}

bool ClockCorrelation::longRoundTripLocked(const CorrelationPoint& p) const {
    // Against the window's usual round trip: a queue in the network or a busy slave, not jitter.
    if (window_.size() < ROUND_TRIP_MIN_POINTS) return false;
    std::vector<int64_t> spans;
    spans.reserve(window_.size());
    for (const CorrelationPoint& q : window_) spans.push_back(q.halfSpan);
    std::nth_element(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2),
                     spans.end());
    const int64_t median = spans[spans.size() / 2];
    return p.halfSpan > std::max(ROUND_TRIP_FACTOR * median, median + ROUND_TRIP_MARGIN_NSEC / 2);
}

void ClockCorrelation::makeLineLocked() {
    if (tracker_.points() < MIN_POINTS) return;
    const double beta = tracker_.rate();
    const double rateSigma = tracker_.rateSigma();
    checkRateLocked(beta, rateSigma);
    if (refusal_ != clockCorrelationNone) return;
    const double x = tracker_.newestX();
    double offset = tracker_.offsetAt(x);

    // The filter rests on the midpoints. The intervals themselves are hard bounds: the slave
    // read its clock after the host's reading before the command and before the one after the
    // response. At the tracked rate, the latest lower bound and the earliest upper bound of the
    // recent points of the newest segment leave a band of offsets; a line outside it
    // contradicts a point that cannot be wrong, so it is moved to the band's nearer edge. The
    // band's span is as long as the rate, wandering as the chosen filter assumes, bends the
    // line by no more than BAND_BEND_NSEC. Bounds that contradict each other (a band of negative
    // width: a rate gone wrong, a host clock that jumped) are left be.
    const double wander = tracker_.wanderPpm() * 1e-6;
    const double bandSeconds = std::pow(BAND_BEND_NSEC / NSEC_PER_SEC / wander, 2.0 / 3.0);
    const int64_t bandSpan = std::min(
        BAND_SPAN_MAX_NSEC, static_cast<int64_t>(bandSeconds * static_cast<double>(NSEC_PER_SEC)));
    const int64_t newestHost = window_.empty() ? 0 : window_.back().hostMid;
    double lower = -1e300;
    double upper = 1e300;
    double sumSquares = 0.0;
    uint64_t used = 0;
    uint64_t leftOut = 0;
    for (const CorrelationPoint& p : window_) {
        if (p.segment != segment_) continue;
        if (p.leftOut) {
            ++leftOut;
            continue;
        }
        const double residual = yOf(p) - (offset + beta * (xOf(p) - x));
        sumSquares += residual * residual;
        ++used;
        if (newestHost - p.hostMid > bandSpan) continue;
        const double y = yOf(p) - beta * (xOf(p) - x);
        lower = std::max(lower, y - static_cast<double>(p.halfSpan));
        upper = std::min(upper, y + static_cast<double>(p.halfSpan));
    }
    if (lower <= upper) offset = std::clamp(offset, lower, upper);

    line_.counterRef = originCounter_ + std::llround(x);
    line_.hostRef = originHost_ + std::llround(x);
    line_.offset = offset;
    line_.beta = beta;
    haveLine_ = true;
    ++lineVersion_;
    spreadNsec_ = used > 0 ? std::sqrt(sumSquares / static_cast<double>(used)) : 0.0;
    fitUsed_ = used;
    fitLeftOut_ = leftOut;
}

void ClockCorrelation::checkAgainstPacketsLocked(uint32_t counter, const CorrelationPoint& p) {
    const int64_t apart = p.hostMid - rawHostNow_;
    if (!haveRawPacket_ || distance(apart, 0) > CHECK_NEAR_NSEC) return;
    // The packet was sampled before it was decoded, at most MAX_LATENCY_NSEC before; the point
    // read the counter when it read it. Modulo 2^32, which the window keeps unambiguous.
    const auto expected = static_cast<uint32_t>(rawTimestamp_ + static_cast<uint32_t>(apart));
    const int64_t latency = static_cast<int32_t>(counter - expected);
    const auto slack =
        static_cast<int64_t>(static_cast<double>(p.halfSpan + CHECK_SLACK_NSEC) +
                             static_cast<double>(distance(apart, 0)) * maxDriftPpm_ * 1e-6);
    const bool contradicts = latency < -slack || latency > MAX_LATENCY_NSEC + slack;
    ++pointsChecked_;
    checkBits_ =
        ((checkBits_ << 1U) | (contradicts ? 1U : 0U)) & ((uint64_t{1} << CHECK_HISTORY) - 1);
    if (contradicts) {
        ++pointsContradicting_;
    } else {
        ++pointsAgreeing_;
    }
    // Not before the rate has been fitted once: a clock of other units contradicts the
    // timestamps too, and the rate tells what it is.
    if (pointsGiven_ > MIN_POINTS &&
        static_cast<size_t>(std::popcount(checkBits_)) >= CONTRADICTIONS_LIMIT) {
        refuseLocked(clockCorrelationContradictsTimestamps);
    }
}

bool ClockCorrelation::addPoint(uint32_t counter, int64_t hostBefore, int64_t hostAfter) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_.load(std::memory_order_relaxed)) return false;
    if (hostAfter < hostBefore) {
        ++pointsRefused_;
        return false;
    }
    pointAsked_ = false;
    return addPointLocked(counter, hostBefore, hostAfter);
}

bool ClockCorrelation::addPointLocked(uint32_t counter, int64_t hostBefore, int64_t hostAfter) {
    ++pointsGiven_;
    CorrelationPoint p;
    p.halfSpan = (hostAfter - hostBefore) / 2;
    p.hostMid = hostBefore + p.halfSpan;
    checkAgainstPacketsLocked(counter, p);
    if (refusal_ != clockCorrelationNone) return true;
    if (haveLine_) {
        p.counter = extendCounter(counter, line_.counterAt(p.hostMid));
    } else if (havePoint_) {
        p.counter = extendCounter(counter, lastPoint_.counter + (p.hostMid - lastPoint_.hostMid));
    } else {
        p.counter = counter;
    }
    lastPoint_ = p;
    havePoint_ = true;

    if (haveLine_) {
        const int64_t off = p.hostMid - line_.hostAt(p.counter);
        // Beyond the point's own interval, the line's own error: a line whose points scatter
        // widely about it (a young line, of round trips with milliseconds of jitter), or that
        // rests on few of them, is that much less sure, and a point off it by that much is no
        // sign of a step.
        const double lineSigma = tracker_.sigmaAt(xOf(p));
        const auto lineError =
            STEP_TOLERANCE_NSEC +
            static_cast<int64_t>(STEP_SPREAD_FACTOR * spreadNsec_ + STEP_SIGMA_FACTOR * lineSigma);
        if (distance(off, 0) > p.halfSpan + lineError) {
            if (!stepCandidates_.empty()) {
                const CorrelationPoint& q = stepCandidates_.back();
                const int64_t offQ = q.hostMid - line_.hostAt(q.counter);
                if (distance(off, offQ) <= p.halfSpan + q.halfSpan + STEP_TOLERANCE_NSEC) {
                    // Two points in a row agree with each other and not with the line: the
                    // slave's clock stepped. The oscillator did not change: the points after
                    // the step begin a segment with an offset of its own, and the rate goes on
                    // resting on the points before it as well.
                    ++clockSteps_;
                    --pointsOffLine_;  // q was counted as off the line; it was the step
                    ++segment_;
                    CorrelationPoint first = q;
                    first.segment = segment_;
                    p.segment = segment_;
                    window_.push_back(first);
                    window_.push_back(p);
                    trimWindowLocked();
                    stepCandidates_.clear();
                    tracker_.step(xOf(first), yOf(first), halfSpanSquared(first));
                    tracker_.add(xOf(p), yOf(p), halfSpanSquared(p));
                    makeLineLocked();
                    stepVersion_ = lineVersion_;
                    slowerSince_ = UINT64_MAX;
                    return true;
                }
            }
            ++pointsOffLine_;
            stepCandidates_.assign(1, p);
            return true;
        }
        stepCandidates_.clear();
        ++pointsOnLine_;
    }

    p.segment = segment_;
    if (!tracker_.started()) {
        originCounter_ = p.counter;
        originHost_ = p.hostMid;
    }
    p.leftOut = longRoundTripLocked(p);
    window_.push_back(p);
    trimWindowLocked();
    if (!p.leftOut) tracker_.add(xOf(p), yOf(p), halfSpanSquared(p));
    makeLineLocked();
    return true;
}

void ClockCorrelation::trimWindowLocked() {
    // Spans in host time: a step of the slave's clock does not shorten or lengthen them.
    while (window_.size() > WINDOW_POINTS ||
           (window_.size() > MIN_POINTS &&
            window_.back().hostMid - window_.front().hostMid > WINDOW_SPAN_NSEC)) {
        window_.pop_front();
    }
}

int64_t ClockCorrelation::extendPacketCounter(uint32_t timestamp, int64_t hostNow) const {
    const bool lineFirst = !engaged_ || stepVersion_ > mappedVersion_;
    if (haveLine_ &&
        (lineFirst || !havePacket_ || distance(hostNow, lastHostNow_) >= CONTINUITY_NSEC)) {
        return extendCounter(timestamp, line_.counterAt(hostNow));
    }
    if (havePacket_) return extendCounter(timestamp, lastCounter_ + (hostNow - lastHostNow_));
    return timestamp;
}

void ClockCorrelation::stampPacket(uint32_t timestamp, int64_t hostNow, timespec* sampleTime) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_.load(std::memory_order_relaxed) || sampleTime == nullptr) return;
    haveRawPacket_ = true;
    rawTimestamp_ = timestamp;
    rawHostNow_ = hostNow;
    const int64_t counter = extendPacketCounter(timestamp, hostNow);
    const int64_t counterRule = toNsec(*sampleTime);

    if (!haveLine_ || (!engaged_ && pointsAgreeing_ < MIN_CHECKED)) {
        // The counter rule stamps the packet; remember it so the line can take over smoothly.
        havePacket_ = true;
        lastCounter_ = counter;
        lastHostNow_ = hostNow;
        lastSample_ = counterRule;
        lastLatency_ = std::clamp<int64_t>(hostNow - counterRule, 0, MAX_LATENCY_NSEC);
        return;
    }

    bool stepped = false;
    if (!engaged_) {
        const int64_t onLine = line_.hostAt(counter);
        const double difference = static_cast<double>(counterRule - onLine);
        engagementCorrection_ = onLine - counterRule;
        correction_ = std::fabs(difference) <= ENGAGE_SLEW_LIMIT_NSEC ? difference : 0.0;
        engaged_ = true;
        mappedLine_ = line_;
        mappedVersion_ = lineVersion_;
        if (!havePacket_) {
            lastSample_ = counterRule;
            lastLatency_ = std::clamp<int64_t>(hostNow - counterRule, 0, MAX_LATENCY_NSEC);
        }
        lastCounter_ = counter;
        lastHostNow_ = hostNow;
        havePacket_ = true;
    } else if (mappedVersion_ != lineVersion_) {
        if (stepVersion_ > mappedVersion_) {
            // The slave's clock stepped: the new line holds at once (a step back of the sample
            // time is held below, so in-order packets still never go back).
            correction_ = 0.0;
            lastCounter_ = counter;
            lastHostNow_ = hostNow;
            stepped = true;
        } else {
            const int64_t moved = line_.hostAt(counter) - mappedLine_.hostAt(counter);
            correction_ -= static_cast<double>(moved);
            largestCorrection_ = std::max<int64_t>(largestCorrection_, std::llabs(moved));
        }
        mappedLine_ = line_;
        mappedVersion_ = lineVersion_;
    }

    if (counter > lastCounter_ && correction_ != 0.0) {
        const double run =
            ClockCorrelation::SLEW_PPM * 1e-6 * static_cast<double>(counter - lastCounter_);
        correction_ =
            std::fabs(correction_) <= run ? 0.0 : correction_ - std::copysign(run, correction_);
    }
    int64_t sample = line_.hostAt(counter) + std::llround(correction_);

    const bool ahead = sample > hostNow + CAUSAL_TOLERANCE_NSEC;
    bool farBehind = sample < lastSample_ - LATE_LIMIT_NSEC;
    // Far longer on the way than the packets before it: the slave's clock stepped back, or the
    // way got slower. A point on the line since this began says which.
    bool slower = hostNow - sample > lastLatency_ + LATE_LIMIT_NSEC;
    if (!slower && !farBehind) {
        slowerSince_ = UINT64_MAX;
    } else if (slowerSince_ == UINT64_MAX) {
        if (slower) slowerSince_ = pointsOnLine_;
    } else if (pointsOnLine_ > slowerSince_) {
        // The line is right, the way got slower: the packets go back onto it (held at the last
        // sample time, stamped from their arrival, until it reaches them), and the delivery time
        // seen last moves on below.
        slower = false;
        farBehind = false;
    }
    if (!stepped && (ahead || farBehind || slower)) {
        // The line cannot be right for this packet, or may not be: the slave's clock stepped
        // and the points have not shown it yet. Stamp it from its arrival, and ask for a point.
        sample = std::max(lastSample_, hostNow - lastLatency_);
        ++heldPackets_;
        if (!pointAsked_) {
            pointAsked_ = true;
            ++pointsWanted_;
        }
        lastCounter_ = counter;
        lastHostNow_ = hostNow;
        lastSample_ = sample;
    } else if (counter < lastCounter_) {
        // A late packet: its own, earlier time; the in-order ones go on from the latest.
    } else {
        sample = std::max(sample, lastSample_);
        lastCounter_ = counter;
        lastHostNow_ = hostNow;
        lastSample_ = sample;
        lastLatency_ = std::clamp<int64_t>(hostNow - sample, 0, MAX_LATENCY_NSEC);
    }
    *sampleTime = fromNsec(sample);
}

clockCorrelationState ClockCorrelation::info() const {
    std::lock_guard<std::mutex> guard(lock_);
    clockCorrelationState out{};
    out.enabled = enabled_.load(std::memory_order_relaxed);
    out.lineInUse = out.enabled && engaged_;
    out.pointsGiven = pointsGiven_;
    out.pointsRefused = pointsRefused_;
    out.pointsInFit = fitUsed_;
    out.pointsLeftOut = fitLeftOut_;
    out.pointsOffLine = pointsOffLine_;
    out.clockSteps = clockSteps_;
    out.heldPackets = heldPackets_;
    // host = (1 + beta) * counter: the slave's clock runs at 1 / (1 + beta) of the host's.
    out.driftPpm = haveLine_ ? (1.0 / (1.0 + line_.beta) - 1.0) * 1e6 : 0.0;
    out.spreadNsec = spreadNsec_;
    out.largestCorrectionNsec = largestCorrection_;
    out.engagementCorrectionNsec = engagementCorrection_;
    out.pointsWanted = pointsWanted_;
    out.refusal = refusal_;
    out.refusedDriftPpm = refusedDriftPpm_;
    out.unitsRatio = unitsRatio_;
    out.pointsChecked = pointsChecked_;
    out.pointsContradicting = pointsContradicting_;
    if (haveLine_) {
        out.wanderPpm = tracker_.wanderPpm();
        // A steady crystal (a few hundredths of a ppm per sqrt(s)) is followed within tens of
        // microseconds by a point a second; the error grows with the wander and shrinks with
        // more points, so the period falls as the wander grows, to POINT_PERIOD_MIN_NSEC.
        const double period = static_cast<double>(POINT_PERIOD_MAX_NSEC) * POINT_PERIOD_WANDER_PPM /
                              std::max(out.wanderPpm, 1e-9);
        out.pointPeriodNsec =
            std::clamp(static_cast<int64_t>(period), POINT_PERIOD_MIN_NSEC, POINT_PERIOD_MAX_NSEC);
    }
    return out;
}

}  // namespace measlink_internal

void measlink::enableClockCorrelation() { measlink_internal::clockCorrelation.enable(); }

void measlink::disableClockCorrelation() { measlink_internal::clockCorrelation.disable(); }

bool measlink::addClockCorrelationPoint(uint32_t slaveTimestamp, const timespec* hostBeforeSend,
                                        const timespec* hostAfterResponse) {
    if (hostBeforeSend == nullptr || hostAfterResponse == nullptr) {
        // A response before its command: refused and counted like one.
        return measlink_internal::clockCorrelation.addPoint(slaveTimestamp, 1, 0);
    }
    return measlink_internal::clockCorrelation.addPoint(
        slaveTimestamp, measlink_internal::toNsec(*hostBeforeSend),
        measlink_internal::toNsec(*hostAfterResponse));
}

void measlink::getClockCorrelationInfo(clockCorrelationInfo* out) {
    if (out == nullptr) return;
    *out = measlink_internal::clockCorrelation.info();  // the figures it has always had
}

void measlink::getClockCorrelationState(clockCorrelationState* out) {
    if (out == nullptr) return;
    *out = measlink_internal::clockCorrelation.info();
}

void measlink::setClockCorrelationMaxDriftPpm(double ppm) {
    measlink_internal::clockCorrelation.setMaxDriftPpm(ppm);
}
