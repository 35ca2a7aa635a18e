#include "tools/task_program/ctr_sequence.h"

namespace xcptask {

void CtrSequence::observe(uint16_t ctr) {
    ++observed_;
    if (!started_) {
        started_ = true;
        highest_ = lowest_ = ctr;
        distinct_ = 1;
        mark(ctr);
        return;
    }
    const auto delta =
        static_cast<int16_t>(static_cast<uint16_t>(ctr - static_cast<uint16_t>(highest_)));
    const int64_t ext = highest_ + delta;
    if (ext > highest_) {
        // Counters skipped on the way are not seen (yet): clear their window bits.
        const int64_t clearFrom = ext - highest_ >= kWindow ? ext - kWindow + 1 : highest_ + 1;
        for (int64_t c = clearFrom; c < ext; ++c)
            seen_[static_cast<size_t>(c & (kWindow - 1))] = false;
        highest_ = ext;
        mark(ext);
        ++distinct_;
        return;
    }
    if (ext < lowest_) lowest_ = ext;
    if (ext <= highest_ - kWindow) {
        // Too old to tell from a duplicate; taken as a late arrival.
        ++outOfOrder_;
        ++distinct_;
        return;
    }
    if (seen(ext)) return;  // a duplicate
    ++outOfOrder_;
    mark(ext);
    ++distinct_;
}

uint64_t CtrSequence::lost() const {
    if (!started_) return 0;
    const auto span = static_cast<uint64_t>(highest_ - lowest_ + 1);
    return span > distinct_ ? span - distinct_ : 0;
}

}  // namespace xcptask
