#include "xcp_master/daq_intake.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "xcp_master/daq_message_rewriter.h"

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
    uint64_t pos = 0;
    while (pos < length) {
        if (length - pos < 4) {
            ++cut_;
            break;
        }
        const uint16_t len = static_cast<uint16_t>(datagram[pos] | (datagram[pos + 1] << 8));
        const uint16_t ctr = static_cast<uint16_t>(datagram[pos + 2] | (datagram[pos + 3] << 8));
        if (length - pos - 4 < len) {
            ++cut_;
            break;
        }
        if (len > 0) {
            if (datagram[pos + 4] <= 0xBF) {
                ++daq;
            } else if (counting) {
                ++other_;
            }
        }
        if (counting) {
            const CtrSequence::Verdict verdict = sequence_.observe(ctr, nowNs);
            if (expecting) verdicts_.emplace_back(ctr, verdict == CtrSequence::Verdict::Ahead);
        }
        pos += 4 + static_cast<uint64_t>(len);
    }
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
    for (uint64_t pos = 0; decoded.size() - pos >= 4;) {
        const uint16_t len = static_cast<uint16_t>(decoded[pos] | (decoded[pos + 1] << 8));
        const uint16_t ctr = static_cast<uint16_t>(decoded[pos + 2] | (decoded[pos + 3] << 8));
        if (decoded.size() - pos - 4 < len) break;
        while (next < verdicts_.size() && verdicts_[next].first != ctr) ++next;
        if (next == verdicts_.size()) break;
        if (verdicts_[next].second && len > 0 && decoded[pos + 4] <= 0xBF) {
            continuity_.observe(decoded.data() + pos + 4, len, nowNs);
        }
        ++next;
        pos += 4 + static_cast<uint64_t>(len);
    }
}

}  // namespace xcptask
