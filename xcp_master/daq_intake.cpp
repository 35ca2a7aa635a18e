#include "xcp_master/daq_intake.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "xcp_master/daq_message_rewriter.h"
#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace xcptask {

void DaqIntake::expect(const std::vector<PlannedList>& lists) {
    // Taken over by the receive thread at its next datagram, which alone touches the sequence.
    expected_ = lists;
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

uint64_t DaqIntake::lostMessages(uint64_t unseenResponses) const {
    const uint64_t byCtr = sequence_.lost();
    uint64_t lost = byCtr > unseenResponses ? byCtr - unseenResponses : 0;
    if (const std::optional<uint64_t> byData = continuity_.missing())
        lost = std::min(lost, *byData);
    return lost;
}

void DaqIntake::handle(const uint8_t* datagram, uint64_t length) {
    if (datagram == nullptr) return;
    const bool counting = counting_.load(std::memory_order_relaxed);
    const bool expecting = counting && expecting_.load(std::memory_order_acquire);
    if (expecting && !expectationTaken_) takeOverExpectation();
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    timespec arrival{};
    if (!anchored_ && firstSampleTime_ != nullptr) clock_gettime(CLOCK_REALTIME, &arrival);
    verdicts_.clear();
    uint64_t daq = 0;
    xcp_wire::MessageWalk walk(datagram, static_cast<size_t>(length));
    xcp_wire::Message message;
    while (walk.next(message)) {
        if (xcp_wire::is_measured_daq(message.pid())) {
            ++daq;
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
    if (walk.cut()) ++cut_;
    if (expecting) sequence_.noteDatagram(verdicts_.size());
    datagrams_.fetch_add(1, std::memory_order_relaxed);
    daqMessages_.fetch_add(daq, std::memory_order_relaxed);
    lastDatagramNs_.store(nowNs, std::memory_order_relaxed);
    DaqMessageRewriter* rewriter = rewriter_.load(std::memory_order_acquire);
    const std::span<const uint8_t> decoded = rewriter != nullptr
                                                 ? rewriter->rewrite(datagram, length, nowNs)
                                                 : std::span<const uint8_t>(datagram, length);
    if (expecting) followDaqData(decoded, nowNs);
    if (!anchored_ && firstSampleTime_ != nullptr && daq > 0) anchorFirstSample(decoded, arrival);
    if (counting) lost_.store(lostMessages(0), std::memory_order_relaxed);
    // A datagram the rewriter left nothing of is not passed on.
    if (rewriter == nullptr || !decoded.empty()) push_(decoded.data(), decoded.size());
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
        if (verdicts_[next].second && xcp_wire::is_measured_daq(message.pid())) {
            continuity_.observe(message.packet, message.length, nowNs);
        }
        ++next;
    }
}

}  // namespace xcptask
