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
    if (counting) lost_.store(lostMessages(0), std::memory_order_relaxed);
    // A datagram the rewriter left nothing of is not passed on.
    if (rewriter == nullptr || !decoded.empty()) push_(decoded.data(), decoded.size());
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
