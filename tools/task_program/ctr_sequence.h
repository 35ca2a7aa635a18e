// Loss accounting over the CTR field of XCP-on-Ethernet messages.
//
// The slave numbers every message it sends, 16 bits wide, wrapping. Each counter is extended to
// 64 bits as the value nearest to the highest one seen so far, so wraps, late arrivals and
// duplicates are told apart as long as reordering stays within half the counter's range. Over
// the span from the lowest to the highest counter seen, lost = span - distinct counters seen: a
// message that arrives late fills its gap again. Duplicates are recognised within the last
// kWindow counters; an older late arrival is taken as new.
//
// Single-threaded: one receive thread observes; readers wait until it has stopped.
#ifndef TASK_PROGRAM_CTR_SEQUENCE_H
#define TASK_PROGRAM_CTR_SEQUENCE_H

#include <bitset>
#include <cstdint>

namespace xcptask {

class CtrSequence {
public:
    static constexpr int64_t kWindow = 16384;

    void observe(uint16_t ctr);

    uint64_t observed() const { return observed_; }
    uint64_t distinct() const { return distinct_; }
    uint64_t duplicates() const { return observed_ - distinct_; }
    uint64_t outOfOrder() const { return outOfOrder_; }
    // Counters in the span seen so far that never arrived.
    uint64_t lost() const;
    bool started() const { return started_; }

private:
    bool seen(int64_t ext) const { return seen_[static_cast<size_t>(ext & (kWindow - 1))]; }
    void mark(int64_t ext) { seen_[static_cast<size_t>(ext & (kWindow - 1))] = true; }

    bool started_ = false;
    int64_t highest_ = 0;
    int64_t lowest_ = 0;
    uint64_t observed_ = 0;
    uint64_t distinct_ = 0;
    uint64_t outOfOrder_ = 0;
    // Bit (ext mod kWindow) tells whether counter ext in (highest - kWindow, highest] was seen.
    std::bitset<kWindow> seen_;
};

}  // namespace xcptask

#endif
