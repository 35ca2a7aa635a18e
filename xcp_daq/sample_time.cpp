// Reconstruction of the absolute sample time from the slave's 32-bit nanosecond counter.
#include "xcp_daq/clock_correlation.h"
#include "xcp_daq/measlink_internal.h"
#include "xcp_daq/process_state.h"

// The counter holds 2^32 values, 0 to MAX_TIME_DAQ_COUNT_VALUE; a wrap therefore spans
// MAX_TIME_DAQ_COUNT_VALUE + 1 nanoseconds.
extern "C" {
const int64_t MAX_TIME_DAQ_COUNT_VALUE = 4294967295;
const int64_t BILLION_NSEC = 1000000000;
}

timespec CorrectedSampleTime{0, 0};
uint32_t LastTimeValue_nsec = 0;
uint32_t TimeValue_nsec = 0;

namespace measlink_internal {

SampleClockState sampleClock;

namespace {
const ProcessStateReset sampleTimeReset{[] {
    sampleClock = SampleClockState{};
    CorrectedSampleTime = {0, 0};
    LastTimeValue_nsec = 0;
    TimeValue_nsec = 0;
}};
}  // namespace

namespace {

constexpr int64_t COUNTER_PERIOD_NSEC = 4294967296;  // MAX_TIME_DAQ_COUNT_VALUE + 1
constexpr int64_t NSEC_PER_SEC = 1000000000;         // BILLION_NSEC, usable in constant folding
// Gaps on the host clock up to this many whole seconds are left to the counter; a longer gap that
// the counter's wraps do not account for puts the sample time back onto the host clock.
constexpr int64_t RESYNC_GAP_SECONDS = 3;
// A host-clock gap that the counter's increment matches to within this is the counter's, however
// long: a list slower than 3 s whose counter has not wrapped past its previous sample (up to
// 4.29 s apart) keeps the slave's spacing instead of being put onto its arrival time. A missed
// wrap leaves 4.29 s unaccounted for, a pause of the packets as long as it lasted; half a second
// is far beyond the arrival jitter and a slave clock's drift over such a gap, and below the 0.8 s
// that the whole-seconds rule leaves to a wrap that moved 4 s.
constexpr int64_t COUNTER_ACCOUNTS_NSEC = NSEC_PER_SEC / 2;
// How far the sample time may run ahead of the host clock's reading at the packet.
constexpr int64_t AHEAD_LIMIT_NSEC = NSEC_PER_SEC;

// Brings tv_nsec into [0, NSEC_PER_SEC), moving whole seconds into tv_sec.
void normalise(timespec& t) {
    int64_t seconds = t.tv_sec + t.tv_nsec / NSEC_PER_SEC;
    int64_t nanoseconds = t.tv_nsec % NSEC_PER_SEC;
    if (nanoseconds < 0) {
        nanoseconds += NSEC_PER_SEC;
        seconds -= 1;
    }
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(nanoseconds);
}

void addNanoseconds(timespec& t, int64_t nanoseconds) {
    const int64_t total = static_cast<int64_t>(t.tv_nsec) + nanoseconds;
    if (total >= 0 && total < 2 * NSEC_PER_SEC) {  // any increment below a second: no division
        const bool carry = total >= NSEC_PER_SEC;
        t.tv_sec = static_cast<time_t>(t.tv_sec + (carry ? 1 : 0));
        t.tv_nsec = static_cast<long>(carry ? total - NSEC_PER_SEC : total);
        return;
    }
    t.tv_sec = static_cast<time_t>(t.tv_sec + total / NSEC_PER_SEC);
    t.tv_nsec = static_cast<long>(total % NSEC_PER_SEC);
    normalise(t);
}

// A datagram that the network delivered late (reordered, or repeated after others) carries a
// timestamp a little behind the previous one. Read by the wrap rule, it would push the sample
// time a whole counter period (about 4.3 s) ahead for good; read as the step back that it is, the
// sample time stays right. The two readings of the counter's move, forward by
// (timestamp - last) mod 2^32 or back by 2^32 less that, are told apart by the host clock: the
// one closer to the time the host saw pass is taken, and a step back only when it is shorter
// than LATE_PACKET_LIMIT_NSEC, so a slow list whose packets are decoded in a burst still counts
// forward.
constexpr int64_t LATE_PACKET_LIMIT_NSEC = NSEC_PER_SEC;

bool isLatePacket(uint32_t timestamp, uint32_t lastTimestamp, const timespec& now,
                  const timespec& lastSampleTime) {
    const int64_t forward = static_cast<uint32_t>(timestamp - lastTimestamp);
    const int64_t back = COUNTER_PERIOD_NSEC - forward;
    if (forward == 0 || back >= LATE_PACKET_LIMIT_NSEC) return false;
    const int64_t hostElapsed =
        (static_cast<int64_t>(now.tv_sec) - lastSampleTime.tv_sec) * NSEC_PER_SEC +
        (now.tv_nsec - lastSampleTime.tv_nsec);
    const auto distance = [](int64_t a, int64_t b) { return a > b ? a - b : b - a; };
    return distance(-back, hostElapsed) < distance(forward, hostElapsed);
}

}  // namespace

int64_t advanceSampleTime(SampleClockState& state, uint32_t timestamp, uint32_t* lastTimestamp,
                          timespec* sampleTime, const timespec* firstSampleTime, timespec now) {
    if (state.lastSampleTime.tv_sec == 0) state.lastSampleTime = now;

    const bool seeding = state.firstTime;
    if (state.firstTime) {
        // The first packet is stamped with the wall clock of the first frame exactly. Many slaves
        // run their counter freely from power-up, so its first value says nothing about the host
        // clock; it only becomes the origin that the following increments count from.
        *sampleTime = firstSampleTime != nullptr ? *firstSampleTime : timespec{0, 0};
        normalise(*sampleTime);
        *lastTimestamp = timestamp;
        state.firstTime = false;
    }

    int64_t increment = 0;
    int64_t secondsMoved = 0;
    if (!seeding && isLatePacket(timestamp, *lastTimestamp, now, state.lastSampleTime)) {
        // Sampled before the previous packet: its values get their own, earlier sample time,
        // and the next packet advances from there.
        increment = static_cast<int64_t>(static_cast<uint32_t>(timestamp - *lastTimestamp)) -
                    COUNTER_PERIOD_NSEC;
    } else if (timestamp < *lastTimestamp) {
        increment = static_cast<int64_t>(timestamp) + COUNTER_PERIOD_NSEC - *lastTimestamp;
        while (increment >= NSEC_PER_SEC) {
            increment -= NSEC_PER_SEC;
            sampleTime->tv_sec += 1;
            ++secondsMoved;
        }
    } else {
        increment = static_cast<int64_t>(timestamp) - *lastTimestamp;
    }

    int64_t result = increment;
    int64_t gapSeconds = static_cast<int64_t>(now.tv_sec) - state.lastSampleTime.tv_sec;
    if (gapSeconds > RESYNC_GAP_SECONDS) {
        if (state.lastSampleTime.tv_nsec > now.tv_nsec) gapSeconds -= 1;
        const int64_t gapNsec =
            (static_cast<int64_t>(now.tv_sec) - state.lastSampleTime.tv_sec) * NSEC_PER_SEC +
            (now.tv_nsec - state.lastSampleTime.tv_nsec);
        const int64_t countedNsec = secondsMoved * NSEC_PER_SEC + increment;
        if (gapSeconds > secondsMoved && gapNsec - countedNsec > COUNTER_ACCOUNTS_NSEC) {
            result = gapNsec;
            *sampleTime = now;
            increment = 0;
        }
    }

    addNanoseconds(*sampleTime, increment);
    // The mirror of the resynchronisation above: a sample time ahead of the host clock by more
    // than AHEAD_LIMIT_NSEC is put back onto it. Nothing else would ever bring it back: a stray
    // timestamp read as a wrap pushes it a counter period ahead, and a slave clock that runs fast
    // draws it further ahead with every packet.
    const int64_t ahead = (static_cast<int64_t>(sampleTime->tv_sec) - now.tv_sec) * NSEC_PER_SEC +
                          (sampleTime->tv_nsec - now.tv_nsec);
    if (ahead > AHEAD_LIMIT_NSEC) *sampleTime = now;
    *lastTimestamp = timestamp;
    state.lastSampleTime = now;
    return result;
}

}  // namespace measlink_internal

extern "C" MEASLINK_API int64_t calculate_rollover(uint32_t timestamp, uint32_t* lastTimestamp,
                                                   timespec* sampleTime,
                                                   timespec* firstSampleTime) noexcept {
    if (lastTimestamp == nullptr || sampleTime == nullptr) return 0;
    timespec now{0, 0};
    SrrClockGettime(5, &now);
    const int64_t result = measlink_internal::advanceSampleTime(
        measlink_internal::sampleClock, timestamp, lastTimestamp, sampleTime, firstSampleTime, now);
    measlink_internal::correlateSampleTime(timestamp, now, sampleTime);
    return result;
}
