#include "xcp_master/ctr_sequence.h"

#include <algorithm>

namespace xcptask {
namespace {

int16_t stepFromHighest(int64_t highest, uint16_t ctr) {
    return static_cast<int16_t>(static_cast<uint16_t>(ctr - static_cast<uint16_t>(highest)));
}

// Whether `ctr` is one of the held counters first..last (compared in 16 bits).
bool isHeldCounter(uint16_t ctr, int64_t first, int64_t last) {
    return static_cast<int64_t>(static_cast<uint16_t>(ctr - static_cast<uint16_t>(first))) <=
           last - first;
}

}  // namespace

void CtrSequence::setPlannedRate(double messagesPerSecond) {
    plannedRate_ = messagesPerSecond > 0 ? messagesPerSecond : 0.0;
    judgeAll();
}

void CtrSequence::setMeasuredRate(double messagesPerSecond) {
    measuredRate_ = messagesPerSecond > 0 ? messagesPerSecond : 0.0;
    judgeAll();
}

void CtrSequence::noteDatagram(uint64_t messages) {
    largestDatagram_ = std::max(largestDatagram_, messages);
}

uint64_t CtrSequence::burst() const { return std::max(kMinBurst, 4 * largestDatagram_); }

double CtrSequence::knownRate() const {
    if (!rateKnown()) return 0.0;
    return std::max({plannedRate_, measuredRate_, peakRate_});
}

double CtrSequence::rateSeen(int64_t nowNs) const {
    double rate = std::max(knownRate(), peakRate_);
    const int64_t span = nowNs - rateWindowNs_;
    if (span > 0) {
        rate =
            std::max(rate, static_cast<double>(rateWindowCount_) * 1e9 / static_cast<double>(span));
    }
    return rate;
}

bool CtrSequence::plausibleStep(int64_t skipped, int64_t sinceNs, int64_t arrivalNs) const {
    const double rate = 2.0 * knownRate();
    const int64_t elapsedNs = std::max<int64_t>(0, arrivalNs - sinceNs) + kRateSlackNs;
    return static_cast<double>(skipped) <=
           static_cast<double>(burst()) + rate * static_cast<double>(elapsedNs) / 1e9;
}

void CtrSequence::judge(Held& held) const {
    if (!started_ || !rateKnown() || held.judged != Judgement::Unjudged) return;
    held.judged = plausibleStep(held.first - held.baseHighest - 1, held.baseNs, held.arrivalNs)
                      ? Judgement::Plausible
                      : Judgement::Implausible;
}

void CtrSequence::judgeAll() {
    for (Held& held : held_) judge(held);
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

void CtrSequence::advanceTo(int64_t ext, int64_t nowNs) {
    // Counters skipped on the way are not seen (yet): clear their window bits.
    const int64_t clearFrom = ext - highest_ >= kWindow ? ext - kWindow + 1 : highest_ + 1;
    for (int64_t c = clearFrom; c <= ext; ++c) clear(c);
    highest_ = ext;
    highestNs_ = nowNs;
}

void CtrSequence::acceptAhead(int64_t ext, int64_t nowNs) {
    advanceTo(ext, nowNs);
    mark(ext);
    ++distinct_;
    provisional_ = false;
    advanceRate(nowNs);
    if (!held_.empty()) {
        for (Held& held : held_) ++held.passedBy;
        foldHeld();
    }
}

void CtrSequence::seed(uint16_t ctr, int64_t nowNs) {
    started_ = seeded_ = provisional_ = true;
    apart_ = false;
    held_.clear();
    seen_.reset();
    claimed_.reset();
    highest_ = lowest_ = ctr;
    highestNs_ = seedNs_ = rateWindowNs_ = nowNs;
    rateWindowCount_ = 0;
    distinct_ = 1;
    mark(ctr);
}

void CtrSequence::markKnown(uint16_t ctr, int64_t nowNs) {
    if (apart_) return;
    if (!started_) {
        knownBeforeStart_.push_back(ctr);
        return;
    }
    const int16_t step = stepFromHighest(highest_, ctr);
    const int64_t ext = highest_ + step;
    if (step > 0) {
        advanceTo(ext, nowNs);
        mark(ext);
        setClaimed(ext, true);
        ++distinct_;
        // DAQ messages after the answer, held while the answer was on its way to being taken,
        // were not out of order.
        if (!held_.empty()) foldHeld(false);
    } else if (ext > highest_ - kWindow && ext >= lowest_ && !seen(ext)) {
        mark(ext);
        setClaimed(ext, true);
        ++distinct_;
    }
}

void CtrSequence::startAt(const Held& start, int64_t nowNs) {
    std::vector<Held> others;
    others.swap(held_);
    if (seeded_) {
        // The slave counts its DAQ messages apart: what came before is another sequence.
        lostBefore_ = lost();
        apart_ = true;
    } else {
        implausibleTaken_ += distinct_;  // the stray counters the sequence started from
    }
    provisional_ = false;
    seen_.reset();
    claimed_.reset();
    lowest_ = start.first;
    highest_ = start.last;
    highestNs_ = rateWindowNs_ = nowNs;
    rateWindowCount_ = 0;
    distinct_ = start.length();
    for (int64_t c = start.first; c <= start.last; ++c) mark(c);
    // Jumps held before the start are placed against it now.
    for (const Held& other : others) {
        for (int64_t c = other.first; c <= other.last; ++c) {
            const uint64_t before = observed_;
            observe(static_cast<uint16_t>(c), other.arrivalNs);
            observed_ = before;
        }
    }
}

void CtrSequence::take(size_t index, int64_t nowNs) {
    const Held taken = held_[index];
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    if (provisional_) {
        // The first messages after the seed: a gap the slave could have sent since the seed is
        // loss; a longer one, or a step back, says that it counts DAQ apart (without a seed:
        // that the first counter was a stray one).
        const int64_t skipped = taken.first - highest_ - 1;
        const double sinceSeedNs =
            static_cast<double>(std::max<int64_t>(0, taken.arrivalNs - seedNs_));
        const bool fits =
            skipped >= 0 && skipped < 32767 &&
            (rateKnown() ? plausibleStep(skipped, seedNs_, taken.arrivalNs)
                         : static_cast<double>(skipped) <=
                               static_cast<double>(burst()) + kFastestSlave * sinceSeedNs / 1e9);
        if (!fits) {
            startAt(taken, nowNs);
            return;
        }
    }
    advanceTo(taken.last, nowNs);
    for (int64_t c = taken.first; c <= taken.last; ++c) mark(c);
    distinct_ += taken.length();
    provisional_ = false;
    advanceRate(nowNs);
    if (!held_.empty()) foldHeld();
}

void CtrSequence::foldHeld(bool early) {
    for (size_t i = 0; i < held_.size();) {
        const Held held = held_[i];
        if (held.first == highest_ + 1) {
            // It was early, not a jump: the sequence has come to it.
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            advanceTo(held.last, highestNs_);
            for (int64_t c = held.first; c <= held.last; ++c) mark(c);
            distinct_ += held.length();
            if (early) outOfOrder_ += held.length();
            i = 0;
            continue;
        }
        if (held.first <= highest_) {
            // Overtaken without being followed: a counter the slave sent again was junk; one in
            // a gap fills it.
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            for (int64_t c = held.first; c <= held.last; ++c) {
                if (c <= highest_ - kWindow || c < lowest_ || c > highest_ || seen(c)) {
                    ++implausibleTaken_;
                } else {
                    mark(c);
                    ++distinct_;
                    ++outOfOrder_;
                }
            }
            i = 0;
            continue;
        }
        ++i;
    }
}

CtrSequence::Verdict CtrSequence::hold(uint16_t ctr, int64_t nowNs) {
    Held held;
    const auto forward =
        static_cast<int64_t>(static_cast<uint16_t>(ctr - static_cast<uint16_t>(highest_)));
    held.first = held.last = highest_ + forward;
    held.nearAhead = forward < 32768;
    held.baseHighest = highest_;
    held.baseNs = highestNs_;
    held.arrivalNs = nowNs;
    judge(held);
    if (held_.size() >= kHeldMax) {
        // Nothing followed it while kHeldMax other jumps came.
        implausibleTaken_ += held_.front().length();
        held_.erase(held_.begin());
    }
    held_.push_back(held);
    return held.judged == Judgement::Implausible ? Verdict::Implausible : Verdict::Held;
}

CtrSequence::Verdict CtrSequence::observe(uint16_t ctr, int64_t nowNs) {
    ++observed_;
    if (!started_) {
        // Without a seed the first counter starts the sequence, provisionally: should the
        // counters after it not fit, it was a stray one.
        started_ = provisional_ = true;
        seen_.reset();
        claimed_.reset();
        highest_ = lowest_ = ctr;
        highestNs_ = seedNs_ = rateWindowNs_ = nowNs;
        distinct_ = 1;
        mark(ctr);
        for (const uint16_t known : knownBeforeStart_) markKnown(known, nowNs);
        knownBeforeStart_.clear();
        return Verdict::Ahead;
    }
    const int16_t step = stepFromHighest(highest_, ctr);
    const int64_t ext = highest_ + step;
    if (step == 1) {
        acceptAhead(ext, nowNs);
        return Verdict::Ahead;
    }
    // Before the first counter only without a seed: nothing the slave sends after its last
    // answer before DAQ can be numbered before it.
    const int64_t earliest = seeded_ ? lowest_ : lowest_ - static_cast<int64_t>(burst());
    if (step <= 0 && ext > highest_ - kWindow && ext >= earliest) {
        if (ext >= lowest_ && seen(ext)) {
            if (claimed(ext)) {
                // An answer took the counter first: this message is new, its counter is not.
                setClaimed(ext, false);
                return ext == highest_ ? Verdict::Ahead : Verdict::Late;
            }
            ++duplicates_;
            return Verdict::Duplicate;
        }
        if (ext < lowest_) {
            for (int64_t c = ext; c < lowest_; ++c) clear(c);
            lowest_ = ext;
        }
        mark(ext);
        ++distinct_;
        ++outOfOrder_;
        return Verdict::Late;
    }
    for (const Held& held : held_) {
        if (isHeldCounter(ctr, held.first, held.last)) {
            ++duplicates_;
            return Verdict::Duplicate;
        }
    }
    for (size_t i = 0; i < held_.size(); ++i) {
        Held& held = held_[i];
        if (static_cast<uint16_t>(held.last + 1) != ctr) continue;
        ++held.last;
        if (held.length() > kFollowers) {
            take(i, nowNs);
            return Verdict::Ahead;
        }
        return held.judged == Judgement::Implausible ? Verdict::Implausible : Verdict::Held;
    }
    return hold(ctr, nowNs);
}

uint64_t CtrSequence::implausible() const {
    uint64_t count = implausibleTaken_;
    for (const Held& held : held_) {
        if (held.judged == Judgement::Implausible || passed(held)) count += held.length();
    }
    return count;
}

uint64_t CtrSequence::lost() const {
    if (!started_) return lostBefore_;
    const auto span = static_cast<uint64_t>(highest_ - lowest_ + 1);
    uint64_t lost = lostBefore_ + (span > distinct_ ? span - distinct_ : 0);
    // Held jumps that may be loss: their gaps, as far as the furthest of them.
    int64_t top = highest_;
    uint64_t heldCounters = 0;
    for (const Held& held : held_) {
        if (held.judged == Judgement::Implausible || passed(held) || !held.nearAhead ||
            held.first <= highest_)
            continue;
        top = std::max(top, held.last);
        heldCounters += held.length();
    }
    const auto ahead = static_cast<uint64_t>(top - highest_);
    return lost + (ahead > heldCounters ? ahead - heldCounters : 0);
}

}  // namespace xcptask
