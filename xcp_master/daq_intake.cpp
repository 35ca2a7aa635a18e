#include "xcp_master/daq_intake.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "xcp_master/daq_message_rewriter.h"
#include "xcp_master/daq_value_shaper.h"
#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace xcptask {
namespace {

// PID and list number: a DAQ message shorter than this fits no ODT of the decoder's layout.
constexpr uint16_t kDecoderHeaderBytes = 2;
// The slave's rate is taken from its timestamps once they span this much of its time and the
// counters between are at least kRateCounters: enough for a rate, soon enough that few jumps
// wait for it.
constexpr int64_t kRateSpanNs = 20'000'000;
constexpr int64_t kRateCounters = 8;
constexpr int64_t kTimestampTurnNs = int64_t{1} << 32;  // one turn of the 32-bit timestamp
constexpr uint32_t kSharedValid = 1u << 16;

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void DaqIntake::expect(const std::vector<PlannedList>& lists, const DaqMessageLengths& lengths) {
    // Taken over by the receive thread at its next datagram.
    expected_ = lists;
    lengths_ = lengths;
    expecting_.store(true, std::memory_order_release);
}

void DaqIntake::takeOverExpectation() {
    double rate = 0;
    bool everyCycle = !expected_.empty();
    for (const PlannedList& list : expected_) {
        continuity_.setList(list.daqList, list.odts, list.periodNs);
        if (list.periodNs > 0) {
            rate += static_cast<double>(list.odts) * 1e9 / static_cast<double>(list.periodNs);
        } else {
            everyCycle = false;
        }
    }
    // A list without a cycle sends at a rate nobody planned: the sum of the others is no bound.
    sequence_.setPlannedRate(everyCycle ? rate : 0.0);
    expectationTaken_ = true;
}

void DaqIntake::startSequenceAfter(uint16_t lastAnswerCtr) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t nowNs = steadyNowNs();
    sequence_.seed(lastAnswerCtr, nowNs);
    following_ = true;
    answersOwed_ = 0;
    publishLocked(nowNs);
}

void DaqIntake::commandSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (following_ && counting_.load(std::memory_order_relaxed)) ++answersOwed_;
}

bool DaqIntake::answerTaken(uint16_t ctr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!following_ || !counting_.load(std::memory_order_relaxed)) return false;
    if (answersOwed_ > 0) --answersOwed_;
    const int64_t nowNs = steadyNowNs();
    sequence_.markKnown(ctr, nowNs);
    publishLocked(nowNs);
    return !sequence_.countsApart();
}

bool DaqIntake::highestSharedCtr(uint16_t& ctr, int64_t& atNs) const {
    const uint32_t shared = sharedHighest_.load(std::memory_order_relaxed);
    if ((shared & kSharedValid) == 0) return false;
    ctr = static_cast<uint16_t>(shared);
    atNs = sharedHighestNs_.load(std::memory_order_relaxed);
    return true;
}

bool DaqIntake::countsApart() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_.countsApart();
}

uint64_t DaqIntake::malformedMessages() const {
    const DaqMessageRewriter* rewriter = rewriter_.load(std::memory_order_acquire);
    return malformed_ + (rewriter != nullptr ? rewriter->malformedMessages() : 0);
}

uint64_t DaqIntake::lostLocked() const {
    const uint64_t byCtr = sequence_.lost();
    // A header cut short left its CTR unread, so the sequence misses it as well: it is counted
    // as cut alone. So is an answer that never came.
    const uint64_t notLost = answersOwed_ + cutHeaders_;
    uint64_t lost = byCtr > notLost ? byCtr - notLost : 0;
    // The DAQ data misses the cut and malformed messages too: taking the smaller of the two
    // counts keeps them out of this part.
    if (const std::optional<uint64_t> byData = continuity_.missing())
        lost = std::min(lost, *byData);
    return lost + cut_ + malformedMessages();
}

uint64_t DaqIntake::lostMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lostLocked();
}

void DaqIntake::publishLocked(int64_t nowNs) {
    lost_.store(lostLocked(), std::memory_order_relaxed);
    // Only once DAQ messages follow the answers is the counter known to be shared.
    if (following_ && sequence_.started() && !sequence_.countsApart()) {
        sharedHighest_.store(kSharedValid | static_cast<uint16_t>(sequence_.highest()),
                             std::memory_order_relaxed);
        sharedHighestNs_.store(nowNs, std::memory_order_relaxed);
    } else {
        sharedHighest_.store(0, std::memory_order_relaxed);
    }
    knownRate_.store(sequence_.rateSeen(nowNs), std::memory_order_relaxed);
}

std::span<const uint8_t> DaqIntake::withoutMalformed(const uint8_t* datagram, uint64_t length) {
    if (rebuilt_.size() < length) rebuilt_.resize(static_cast<size_t>(length));
    uint8_t* o = rebuilt_.data();
    xcp_wire::MessageWalk walk(datagram, static_cast<size_t>(length));
    xcp_wire::Message message;
    while (walk.next(message)) {
        const bool malformed =
            xcp_wire::is_daq(message.pid()) &&
            (message.length < kDecoderHeaderBytes ||
             isMalformed(lengths_.fit(message.packet[1], message.pid(), message.length)));
        if (malformed) continue;
        o = std::copy(message.header,
                      message.header + xcp_wire::MESSAGE_HEADER_SIZE + message.length, o);
    }
    o = std::copy(walk.rest().begin(), walk.rest().end(), o);
    return {rebuilt_.data(), static_cast<size_t>(o - rebuilt_.data())};
}

void DaqIntake::handle(const uint8_t* datagram, uint64_t length) {
    if (datagram == nullptr) return;
    const bool counting = counting_.load(std::memory_order_relaxed);
    const bool planned = expecting_.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(mutex_);
    if (planned && !expectationTaken_) takeOverExpectation();
    const bool expecting = counting && planned;
    DaqMessageRewriter* rewriter = rewriter_.load(std::memory_order_acquire);
    // The rewriter applies the rule in the slave's layout; here it is the decoder's.
    const bool checkLengths = planned && rewriter == nullptr && lengths_.any();
    const int64_t nowNs = steadyNowNs();
    timespec arrival{};
    if (!anchored_ && firstSampleTime_ != nullptr) clock_gettime(CLOCK_REALTIME, &arrival);
    verdicts_.clear();
    uint64_t daq = 0;
    uint64_t malformed = 0;
    xcp_wire::MessageWalk walk(datagram, static_cast<size_t>(length));
    xcp_wire::Message message;
    while (walk.next(message)) {
        if (xcp_wire::is_daq(message.pid())) {
            ++daq;
            if (checkLengths &&
                (message.length < kDecoderHeaderBytes ||
                 isMalformed(lengths_.fit(message.packet[1], message.pid(), message.length)))) {
                ++malformed;
            }
        } else if (counting) {
            ++other_;
        }
        if (counting) {
            const CtrSequence::Verdict verdict = sequence_.observe(message.counter, nowNs);
            if (expecting) noteVerdict(message.counter, verdict);
        }
    }
    if (walk.ending() == xcp_wire::Ending::CutMessage) {
        ++cut_;
        // Its header arrived whole: its CTR is seen, so that the sequence does not miss it too.
        if (counting) {
            const uint16_t ctr = xcp_wire::read_le16(walk.rest().data() + 2);
            const CtrSequence::Verdict verdict = sequence_.observe(ctr, nowNs);
            if (expecting) noteVerdict(ctr, verdict);
        }
    } else if (walk.ending() == xcp_wire::Ending::CutHeader) {
        ++cut_;
        ++cutHeaders_;
    }
    malformed_ += malformed;
    if (expecting) sequence_.noteDatagram(verdicts_.size());
    datagrams_.fetch_add(1, std::memory_order_relaxed);
    daqMessages_.fetch_add(daq, std::memory_order_relaxed);
    lastDatagramNs_.store(nowNs, std::memory_order_relaxed);
    std::span<const uint8_t> decoded(datagram, length);
    if (rewriter != nullptr) {
        decoded = rewriter->rewrite(datagram, length, nowNs);
    } else if (malformed != 0) {
        decoded = withoutMalformed(datagram, length);
    }
    if (expecting) followDaqData(decoded, nowNs);
    if (counting) publishLocked(nowNs);
    lock.unlock();
    if (!anchored_ && firstSampleTime_ != nullptr && daq > 0) anchorFirstSample(decoded, arrival);
    // A datagram that the rewriter or the length rule left nothing of is not passed on.
    if ((rewriter == nullptr && malformed == 0) || !decoded.empty()) {
        DaqValueShaper* shaper = shaper_.load(std::memory_order_acquire);
        const std::span<const uint8_t> shaped =
            shaper != nullptr ? shaper->shape(decoded) : decoded;
        push_(shaped.data(), shaped.size());
    }
}

void DaqIntake::anchorFirstSample(std::span<const uint8_t> decoded, const timespec& arrival) {
    // In the decoder's layout a list's ODT 0 (PID 0) carries the 32-bit nanosecond timestamp
    // after the list byte. The decoder stamps the first such message with the first sample
    // time and every later one by its counter's step from it.
    bool any = false;
    bool stamped = false;
    uint32_t first = 0;
    uint32_t span = 0;
    xcp_wire::MessageWalk walk(decoded);
    xcp_wire::Message message;
    while (walk.next(message)) {
        if (!xcp_wire::is_measured_daq(message.pid())) continue;
        any = true;
        if (message.pid() != 0 || message.length < 6) continue;
        const uint8_t* t = message.packet + 2;
        const uint32_t ns = static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) |
                            (static_cast<uint32_t>(t[2]) << 16) |
                            (static_cast<uint32_t>(t[3]) << 24);
        if (!stamped) {
            stamped = true;
            first = ns;
        }
        // A step back (a message sampled before the first) does not lengthen the span.
        const uint32_t ahead = ns - first;
        if (ahead < (uint32_t{1} << 31)) span = std::max(span, ahead);
    }
    // The rewriter may have left nothing of the datagram: the next one then gives the time.
    if (!any) return;
    anchored_ = true;
    const int64_t ns = static_cast<int64_t>(arrival.tv_sec) * 1000000000 + arrival.tv_nsec - span;
    const timespec time{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    firstSampleTime_(&time);
}

void DaqIntake::noteVerdict(uint16_t ctr, CtrSequence::Verdict verdict) {
    verdicts_.push_back({ctr, verdict == CtrSequence::Verdict::Ahead,
                         verdict == CtrSequence::Verdict::Held, sequence_.highest()});
}

void DaqIntake::measureRate(int64_t ctr, uint32_t stamp, int64_t hostNowNs) {
    if (!rateBase_) {
        rateBase_ = true;
        rateBaseCtr_ = ctr;
        rateBaseStamp_ = lastStamp_ = stamp;
        lastStampLow_ = stamp;
        lastStampHostNs_ = hostNowNs;
        return;
    }
    // The 32-bit timestamp turns every 4.3 s; the host clock says how many turns passed.
    int64_t step = static_cast<uint32_t>(stamp - lastStampLow_);
    const int64_t hostStep = hostNowNs - lastStampHostNs_;
    if (hostStep > kTimestampTurnNs / 2) {
        step += kTimestampTurnNs *
                std::max<int64_t>(0, (hostStep - step + kTimestampTurnNs / 2) / kTimestampTurnNs);
    } else if (step >= kTimestampTurnNs / 2) {
        step -= kTimestampTurnNs;  // an older sample (another list's, sent later)
    }
    lastStamp_ += step;
    lastStampLow_ = stamp;
    lastStampHostNs_ = hostNowNs;
    const int64_t span = lastStamp_ - rateBaseStamp_;
    const int64_t counters = ctr - rateBaseCtr_;
    if (span < 0) {
        rateBase_ = false;  // the slave's clock went back: measure again from here
        return;
    }
    if (span >= kRateSpanNs && counters >= kRateCounters) {
        sequence_.setMeasuredRate(static_cast<double>(counters) * 1e9 / static_cast<double>(span));
    }
}

void DaqIntake::followDaqData(std::span<const uint8_t> decoded, int64_t nowNs) {
    // The rewriter may have left messages out but keeps the order: pair them by CTR.
    size_t next = 0;
    xcp_wire::MessageWalk walk(decoded);
    xcp_wire::Message message;
    while (walk.next(message)) {
        while (next < verdicts_.size() && verdicts_[next].ctr != message.counter) ++next;
        if (next == verdicts_.size()) break;
        const Verdict& verdict = verdicts_[next];
        // A held message is most likely the first after a loss: the DAQ data counts from it.
        if ((verdict.ahead || verdict.held) && xcp_wire::is_daq(message.pid())) {
            continuity_.observe(message.packet, message.length, nowNs);
        }
        // In the decoder's layout ODT 0 carries the low 32 bits of the nanoseconds.
        if (verdict.ahead && message.pid() == 0 && message.length >= 6) {
            const uint8_t* t = message.packet + 2;
            const uint32_t stamp =
                static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) |
                (static_cast<uint32_t>(t[2]) << 16) | (static_cast<uint32_t>(t[3]) << 24);
            measureRate(verdict.extended, stamp, nowNs);
        }
        ++next;
    }
}

}  // namespace xcptask
