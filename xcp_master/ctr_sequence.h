// Loss accounting over the CTR field of XCP-on-Ethernet messages.
//
// The slave numbers every message it sends, 16 bits wide, wrapping. Each counter is extended to
// 64 bits as the value nearest to the highest one seen so far, so wraps, late arrivals and
// duplicates are told apart as long as reordering stays within half the counter's range. Over
// the span from the lowest to the highest counter seen, lost = span - distinct counters seen: a
// message that arrives late fills its gap again. Duplicates are recognised within the last
// kWindow counters.
//
// Plausibility (once setPlausibleRate has been called): a counter that no real loss can explain
// is counted as implausible and otherwise ignored, so that junk from the slave's address cannot
// inflate the loss. A step ahead is implausible when it skips more messages than the slave could
// have sent since the highest counter arrived: twice the larger of the planned rate and the
// highest arrival rate seen (over windows of 100 ms), for that time plus kRateSlack (the slack
// covers receive bursts after the receiver itself stalled), plus a burst of four datagrams of
// the most messages seen in one (at least kMinBurst). A step back is implausible when it reaches
// back kWindow or more, or more than a burst before the lowest counter seen. When kRestartRun
// implausible counters in a row each follow the one before within a burst, the slave's counter
// has moved for good (it restarted, or the first counter seen was the stray one): the sequence
// starts again there, and what was lost before is kept.
//
// Single-threaded: one receive thread observes; readers wait until it has stopped.
#ifndef XCP_MASTER_CTR_SEQUENCE_H
#define XCP_MASTER_CTR_SEQUENCE_H

#include <bitset>
#include <cstdint>

namespace xcptask {

class CtrSequence {
public:
    static constexpr int64_t kWindow = 16384;
    static constexpr int64_t kRateWindowNs = 100'000'000;
    static constexpr int64_t kRateSlackNs = 250'000'000;
    static constexpr uint64_t kMinBurst = 64;
    static constexpr uint64_t kRestartRun = 32;

    enum class Verdict {
        Ahead,       // the highest counter so far
        Late,        // fills a gap behind the highest
        Duplicate,   // seen before
        Implausible  // no loss explains it; ignored
    };

    // Turns the plausibility checks on; `messagesPerSecond` is what the slave is planned to send
    // (0 when unknown: then only the rate seen counts).
    void setPlausibleRate(double messagesPerSecond);
    // The number of messages in the datagram about to be observed (for the burst allowance).
    void noteDatagram(uint64_t messages);

    // `nowNs`: a steady clock reading of the message's arrival.
    Verdict observe(uint16_t ctr, int64_t nowNs = 0);

    uint64_t observed() const { return observed_; }
    uint64_t distinct() const { return distinct_; }
    uint64_t duplicates() const { return observed_ - distinct_ - implausible_; }
    uint64_t outOfOrder() const { return outOfOrder_; }
    uint64_t implausible() const { return implausible_; }
    // Counters in the span seen so far that never arrived.
    uint64_t lost() const;
    bool started() const { return started_; }

private:
    bool seen(int64_t ext) const { return seen_[static_cast<size_t>(ext & (kWindow - 1))]; }
    void mark(int64_t ext) { seen_[static_cast<size_t>(ext & (kWindow - 1))] = true; }
    uint64_t burst() const;
    bool plausible(int64_t ext, int64_t nowNs) const;
    void start(uint16_t ctr, int64_t nowNs);
    void advanceRate(int64_t nowNs);
    Verdict implausibleCounter(uint16_t ctr, int64_t nowNs);

    bool started_ = false;
    bool checking_ = false;
    int64_t highest_ = 0;
    int64_t lowest_ = 0;
    int64_t highestNs_ = 0;
    uint64_t observed_ = 0;
    uint64_t distinct_ = 0;
    uint64_t segmentDistinct_ = 0;
    uint64_t lostBefore_ = 0;  // of the sequences before a restart
    uint64_t outOfOrder_ = 0;
    uint64_t implausible_ = 0;
    double plannedRate_ = 0.0;
    double peakRate_ = 0.0;
    int64_t rateWindowNs_ = 0;
    uint64_t rateWindowCount_ = 0;
    uint64_t largestDatagram_ = 1;
    // A run of implausible counters that follow each other: the candidate for a restart.
    uint16_t runLast_ = 0;
    uint64_t runLength_ = 0;
    // Bit (ext mod kWindow) tells whether counter ext in (highest - kWindow, highest] was seen.
    std::bitset<kWindow> seen_;
};

}  // namespace xcptask

#endif
