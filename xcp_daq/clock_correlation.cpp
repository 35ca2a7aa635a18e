// Correlation of the slave's timestamp counter with the host clock; see clock_correlation.h.
#include "xcp_daq/clock_correlation.h"

#include <algorithm>
#include <cmath>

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
// Weight 1/(halfSpan^2 + floor^2): a round trip measured as 0 is not given infinite weight.
constexpr double WEIGHT_FLOOR_NSEC = 20.0 * USEC;
// How far outside its own interval the line may put a point before it counts as off the line:
// the line's own error (tens of microseconds) with room to spare.
constexpr int64_t STEP_TOLERANCE_NSEC = 500 * USEC;
// And this many times the line's spread (the root mean square distance of its points from it).
constexpr double STEP_SPREAD_FACTOR = 2.0;
// Points within this much counter time of the newest bound the line by their intervals.
constexpr int64_t INTERVAL_SPAN_NSEC = 120 * NSEC_PER_SEC;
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

// The points of one segment (between two steps of the slave's clock) in the window: they share
// the line's rate, and have an offset of their own.
struct SegmentSums {
    uint64_t segment = 0;
    double sw = 0.0;
    double swx = 0.0;
    double swy = 0.0;
    double xm = 0.0;
    double ym = 0.0;
    double offset = 0.0;
};

double weightOf(const CorrelationPoint& p) {
    const double span = static_cast<double>(p.halfSpan);
    return 1.0 / (span * span + WEIGHT_FLOOR_NSEC * WEIGHT_FLOOR_NSEC);
}

}  // namespace

LineFit fitCorrelationLine(const std::deque<CorrelationPoint>& points) {
    LineFit fit;
    if (points.empty()) return fit;

    std::vector<int64_t> spans;
    spans.reserve(points.size());
    for (const CorrelationPoint& p : points) spans.push_back(p.halfSpan);
    std::nth_element(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2),
                     spans.end());
    const int64_t median = spans[spans.size() / 2];
    const int64_t spanLimit =
        std::max(ROUND_TRIP_FACTOR * median, median + ROUND_TRIP_MARGIN_NSEC / 2);

    const CorrelationPoint& ref = points.back();
    std::vector<char> use(points.size(), 0);
    bool newestUsed = false;
    for (size_t i = 0; i < points.size(); ++i) {
        use[i] = points[i].halfSpan <= spanLimit ? 1 : 0;
        if (use[i] != 0 && points[i].segment == ref.segment) newestUsed = true;
    }
    // The line is the newest segment's: should its few points all have long round trips against
    // the older ones, they are used all the same.
    if (!newestUsed) {
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].segment == ref.segment) use[i] = 1;
        }
    }
    // Segments follow each other in the window (oldest first); segmentOf[i] indexes `segments`.
    std::vector<size_t> segmentOf(points.size(), 0);
    std::vector<SegmentSums> segments;
    for (size_t i = 0; i < points.size(); ++i) {
        if (segments.empty() || segments.back().segment != points[i].segment) {
            segments.push_back(SegmentSums{});
            segments.back().segment = points[i].segment;
        }
        segmentOf[i] = segments.size() - 1;
    }
    const auto xOf = [&](const CorrelationPoint& p) {
        return static_cast<double>(p.counter - ref.counter);
    };
    const auto yOf = [&](const CorrelationPoint& p) {
        return static_cast<double>((p.hostMid - ref.hostMid) - (p.counter - ref.counter));
    };

    // Two passes: the second leaves out points that the first line puts outside their own
    // interval (a slave that answered from a stale clock reading, say). The rate is fitted over
    // every segment's points about their own segment's means, so that a step of the slave's
    // clock moves the offset only and the rate still rests on the points before it.
    for (int pass = 0; pass < 2; ++pass) {
        for (SegmentSums& seg : segments) seg = SegmentSums{seg.segment};
        for (size_t i = 0; i < points.size(); ++i) {
            if (use[i] == 0) continue;
            const double w = weightOf(points[i]);
            SegmentSums& seg = segments[segmentOf[i]];
            seg.sw += w;
            seg.swx += w * xOf(points[i]);
            seg.swy += w * yOf(points[i]);
        }
        if (segments.back().sw <= 0.0) return fit;
        for (SegmentSums& seg : segments) {
            if (seg.sw <= 0.0) continue;
            seg.xm = seg.swx / seg.sw;
            seg.ym = seg.swy / seg.sw;
        }
        double sxx = 0.0;
        double sxy = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (use[i] == 0) continue;
            const SegmentSums& seg = segments[segmentOf[i]];
            const double w = weightOf(points[i]);
            const double dx = xOf(points[i]) - seg.xm;
            const double dy = yOf(points[i]) - seg.ym;
            sxx += w * dx * dx;
            sxy += w * dx * dy;
        }
        // Points all at one counter value (or nearly) in each segment: no rate can be told.
        if (sxx <= 0.0 || !std::isfinite(sxy / sxx)) return fit;
        const double beta = sxy / sxx;
        for (SegmentSums& seg : segments) seg.offset = seg.ym - beta * seg.xm;
        fit.line.counterRef = ref.counter;
        fit.line.hostRef = ref.hostMid;
        fit.line.beta = beta;
        fit.line.offset = segments.back().offset;
        fit.ok = true;
        if (pass == 1) break;
        bool changed = false;
        for (size_t i = 0; i < points.size(); ++i) {
            if (use[i] == 0) continue;
            const CorrelationPoint& p = points[i];
            const double residual = yOf(p) - segments[segmentOf[i]].offset - beta * xOf(p);
            if (std::fabs(residual) > static_cast<double>(p.halfSpan + STEP_TOLERANCE_NSEC)) {
                use[i] = 0;
                changed = true;
            }
        }
        if (!changed) break;
    }

    // The least squares rest on the midpoints. The intervals themselves are hard bounds: the
    // slave read its clock after the host's reading before the command and before the one after
    // the response. At the fitted rate, the latest lower bound and the earliest upper bound of
    // the recent points of the newest segment leave a band of offsets; a line outside it
    // contradicts a point that cannot be wrong, so it is moved to the band's nearer edge. (Over
    // INTERVAL_SPAN_NSEC the fitted rate's error tilts the band by microseconds only.) Bounds
    // that contradict each other (a band of negative width: a rate gone wrong, a host clock that
    // jumped) are left be.
    double lower = -1e300;
    double upper = 1e300;
    for (size_t i = 0; i < points.size(); ++i) {
        const CorrelationPoint& p = points[i];
        if (use[i] == 0 || p.segment != ref.segment ||
            ref.counter - p.counter > INTERVAL_SPAN_NSEC) {
            continue;
        }
        const double y = yOf(p) - fit.line.beta * xOf(p);
        lower = std::max(lower, y - static_cast<double>(p.halfSpan));
        upper = std::min(upper, y + static_cast<double>(p.halfSpan));
    }
    if (lower <= upper) {
        const double clamped = std::clamp(fit.line.offset, lower, upper);
        // The band moves the newest segment's offset; the older ones' residuals stay as fitted.
        segments.back().offset = clamped;
        fit.line.offset = clamped;
    }

    double sumSquares = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (use[i] == 0) {
            ++fit.leftOut;
            continue;
        }
        const CorrelationPoint& p = points[i];
        const double r = yOf(p) - segments[segmentOf[i]].offset - fit.line.beta * xOf(p);
        sumSquares += r * r;
        ++fit.used;
    }
    if (fit.used == 0) {
        fit.ok = false;
        return fit;
    }
    fit.spreadNsec = std::sqrt(sumSquares / static_cast<double>(fit.used));
    return fit;
}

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
    havePacket_ = false;
    engaged_ = false;
    lastCounter_ = 0;
    lastHostNow_ = 0;
    lastSample_ = 0;
    lastLatency_ = 0;
    correction_ = 0.0;
    mappedLine_ = CorrelationLine{};
    mappedVersion_ = 0;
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
    enabled_.store(false, std::memory_order_relaxed);
}

void ClockCorrelation::refitLocked() {
    if (!haveLine_ && window_.size() < MIN_POINTS) return;
    const LineFit fit = fitCorrelationLine(window_);
    if (!fit.ok) return;
    line_ = fit.line;
    haveLine_ = true;
    ++lineVersion_;
    spreadNsec_ = fit.spreadNsec;
    fitUsed_ = fit.used;
    fitLeftOut_ = fit.leftOut;
}

bool ClockCorrelation::addPoint(uint32_t counter, int64_t hostBefore, int64_t hostAfter) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_.load(std::memory_order_relaxed)) return false;
    if (hostAfter < hostBefore) {
        ++pointsRefused_;
        return false;
    }
    ++pointsGiven_;
    CorrelationPoint p;
    p.halfSpan = (hostAfter - hostBefore) / 2;
    p.hostMid = hostBefore + p.halfSpan;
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
        // widely about it (a young line, of round trips with milliseconds of jitter) is that
        // much less sure, and a point off it by that much is no sign of a step.
        const auto lineError =
            STEP_TOLERANCE_NSEC + static_cast<int64_t>(STEP_SPREAD_FACTOR * spreadNsec_);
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
                    refitLocked();
                    stepVersion_ = lineVersion_;
                    return true;
                }
            }
            ++pointsOffLine_;
            stepCandidates_.assign(1, p);
            return true;
        }
        stepCandidates_.clear();
    }

    p.segment = segment_;
    window_.push_back(p);
    trimWindowLocked();
    refitLocked();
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
    const int64_t counter = extendPacketCounter(timestamp, hostNow);
    const int64_t counterRule = toNsec(*sampleTime);

    if (!haveLine_) {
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
    const bool farBehind = sample < lastSample_ - LATE_LIMIT_NSEC;
    if (!stepped && (ahead || farBehind)) {
        // The line cannot be right for this packet: the slave's clock stepped and the points
        // have not shown it yet. Stamp it from its arrival.
        sample = std::max(lastSample_, hostNow - lastLatency_);
        ++heldPackets_;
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

clockCorrelationInfo ClockCorrelation::info() const {
    std::lock_guard<std::mutex> guard(lock_);
    clockCorrelationInfo out{};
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
    *out = measlink_internal::clockCorrelation.info();
}
