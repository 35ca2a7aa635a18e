#include "xcp_master/daq_intake.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "xcp_master/daq_message_rewriter.h"
#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace xcptask {

namespace {

// PID and list number: a DAQ message shorter than this fits no ODT of the decoder's layout.
constexpr uint16_t kDecoderHeaderBytes = 2;

}  // namespace

void DaqIntake::expect(const std::vector<PlannedList>& lists, const DaqMessageLengths& lengths) {
    // Taken over by the receive thread at its next datagram, which alone touches the sequence.
    expected_ = lists;
    lengths_ = lengths;
    expecting_.store(true, std::memory_order_release);
}

void DaqIntake::takeOverExpectation() {
    double rate = 0;
    for (const PlannedList& list : expected_) {
        continuity_.setList(list.daqList, list.odts, list.periodNs);
        if (list.periodNs > 0) {
            rate += static_cast<double>(list.odts) * 1e9 / static_cast<double>(list.periodNs);
        }
    }
    sequence_.setPlausibleRate(rate);
    expectationTaken_ = true;
}

uint64_t DaqIntake::malformedMessages() const {
    const DaqMessageRewriter* rewriter = rewriter_.load(std::memory_order_acquire);
    return malformed_ + (rewriter != nullptr ? rewriter->malformedMessages() : 0);
}

uint64_t DaqIntake::lostMessages(uint64_t unseenResponses) const {
    const uint64_t byCtr = sequence_.lost();
    // A header cut short left its CTR unread, so the sequence misses it as well: it is counted
    // as cut alone.
    const uint64_t notLost = unseenResponses + cutHeaders_;
    uint64_t lost = byCtr > notLost ? byCtr - notLost : 0;
    // The DAQ data misses the cut and malformed messages too: taking the smaller of the two
    // counts keeps them out of this part.
    if (const std::optional<uint64_t> byData = continuity_.missing())
        lost = std::min(lost, *byData);
    return lost + cut_ + malformedMessages();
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
    if (planned && !expectationTaken_) takeOverExpectation();
    const bool expecting = counting && planned;
    DaqMessageRewriter* rewriter = rewriter_.load(std::memory_order_acquire);
    // The rewriter applies the rule in the slave's layout; here it is the decoder's.
    const bool checkLengths = planned && rewriter == nullptr && lengths_.any();
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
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
            if (expecting) {
                verdicts_.emplace_back(message.counter, verdict == CtrSequence::Verdict::Ahead);
            }
        }
    }
    if (walk.ending() == xcp_wire::Ending::CutMessage) {
        ++cut_;
        // Its header arrived whole: its CTR is seen, so that the sequence does not miss it too.
        if (counting) {
            const uint16_t ctr = xcp_wire::read_le16(walk.rest().data() + 2);
            const CtrSequence::Verdict verdict = sequence_.observe(ctr, nowNs);
            if (expecting) verdicts_.emplace_back(ctr, verdict == CtrSequence::Verdict::Ahead);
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
    if (!anchored_ && firstSampleTime_ != nullptr && daq > 0) anchorFirstSample(decoded, arrival);
    if (counting) lost_.store(lostMessages(0), std::memory_order_relaxed);
    // A datagram that the rewriter or the length rule left nothing of is not passed on.
    if ((rewriter == nullptr && malformed == 0) || !decoded.empty()) {
        push_(decoded.data(), decoded.size());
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

void DaqIntake::followDaqData(std::span<const uint8_t> decoded, int64_t nowNs) {
    // The rewriter may have left messages out but keeps the order: pair them by CTR.
    size_t next = 0;
    xcp_wire::MessageWalk walk(decoded);
    xcp_wire::Message message;
    while (walk.next(message)) {
        while (next < verdicts_.size() && verdicts_[next].first != message.counter) ++next;
        if (next == verdicts_.size()) break;
        if (verdicts_[next].second && xcp_wire::is_daq(message.pid())) {
            continuity_.observe(message.packet, message.length, nowNs);
        }
        ++next;
    }
}

}  // namespace xcptask
