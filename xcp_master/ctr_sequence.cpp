#include "xcp_master/ctr_sequence.h"

#include <algorithm>

namespace xcptask {

void CtrSequence::setPlausibleRate(double messagesPerSecond) {
    checking_ = true;
    plannedRate_ = messagesPerSecond > 0 ? messagesPerSecond : 0.0;
}

void CtrSequence::noteDatagram(uint64_t messages) {
    largestDatagram_ = std::max(largestDatagram_, messages);
}

uint64_t CtrSequence::burst() const { return std::max(kMinBurst, 4 * largestDatagram_); }

bool CtrSequence::plausible(int64_t ext, int64_t nowNs) const {
    if (ext > highest_) {
        const auto skipped = static_cast<double>(ext - highest_ - 1);
        const double rate = 2.0 * std::max(plannedRate_, peakRate_);
        const int64_t elapsedNs = std::max<int64_t>(0, nowNs - highestNs_) + kRateSlackNs;
        return skipped <=
               static_cast<double>(burst()) + rate * static_cast<double>(elapsedNs) / 1e9;
    }
    if (ext <= highest_ - kWindow) return false;
    return ext >= lowest_ - static_cast<int64_t>(burst());
}

void CtrSequence::advanceRate(int64_t nowNs) {
    ++rateWindowCount_;
    const int64_t span = nowNs - rateWindowNs_;
    if (span >= kRateWindowNs) {
        peakRate_ = std::max(
            peakRate_, static_cast<double>(rateWindowCount_) * 1e9 / static_cast<double>(span));
        rateWindowNs_ = nowNs;
        rateWindowCount_ = 0;
    }
}

void CtrSequence::start(uint16_t ctr, int64_t nowNs) {
    started_ = true;
    highest_ = lowest_ = ctr;
    highestNs_ = nowNs;
    rateWindowNs_ = nowNs;
    rateWindowCount_ = 0;
    ++distinct_;
    segmentDistinct_ = 1;
    seen_.reset();
    mark(ctr);
}

CtrSequence::Verdict CtrSequence::implausibleCounter(uint16_t ctr, int64_t nowNs) {
    ++implausible_;
    const auto step = static_cast<uint16_t>(ctr - runLast_);
    if (runLength_ > 0 && step >= 1 && step <= burst()) {
        ++runLength_;
    } else {
        runLength_ = 1;
    }
    runLast_ = ctr;
    if (runLength_ < kRestartRun) return Verdict::Implausible;
    // The counter has moved for good: its run is this sequence from now on.
    lostBefore_ = lost();
    implausible_ -= runLength_;
    distinct_ += runLength_ - 1;
    runLength_ = 0;
    start(ctr, nowNs);
    return Verdict::Ahead;
}

CtrSequence::Verdict CtrSequence::observe(uint16_t ctr, int64_t nowNs) {
    ++observed_;
    if (!started_) {
        start(ctr, nowNs);
        return Verdict::Ahead;
    }
    const auto delta =
        static_cast<int16_t>(static_cast<uint16_t>(ctr - static_cast<uint16_t>(highest_)));
    const int64_t ext = highest_ + delta;
    if (checking_ && !plausible(ext, nowNs)) return implausibleCounter(ctr, nowNs);
    if (ext > highest_) {
        // Counters skipped on the way are not seen (yet): clear their window bits.
        const int64_t clearFrom = ext - highest_ >= kWindow ? ext - kWindow + 1 : highest_ + 1;
        for (int64_t c = clearFrom; c < ext; ++c)
            seen_[static_cast<size_t>(c & (kWindow - 1))] = false;
        highest_ = ext;
        highestNs_ = nowNs;
        mark(ext);
        ++distinct_;
        ++segmentDistinct_;
        if (checking_) advanceRate(nowNs);
        return Verdict::Ahead;
    }
    if (ext < lowest_) lowest_ = ext;
    if (ext <= highest_ - kWindow) {
        // Too old to tell from a duplicate; taken as a late arrival.
        ++outOfOrder_;
        ++distinct_;
        ++segmentDistinct_;
        return Verdict::Late;
    }
    if (seen(ext)) return Verdict::Duplicate;
    ++outOfOrder_;
    mark(ext);
    ++distinct_;
    ++segmentDistinct_;
    if (checking_) advanceRate(nowNs);
    return Verdict::Late;
}

uint64_t CtrSequence::lost() const {
    if (!started_) return lostBefore_;
    const auto span = static_cast<uint64_t>(highest_ - lowest_ + 1);
    return lostBefore_ + (span > segmentDistinct_ ? span - segmentDistinct_ : 0);
}

}  // namespace xcptask
