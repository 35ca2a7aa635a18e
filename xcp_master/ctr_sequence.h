// Loss accounting over the CTR field of XCP-on-Ethernet messages.
//
// The slave numbers every message it sends, 16 bits wide, wrapping: its DAQ messages and its
// answers alike. The sequence starts from the slave's last answer before DAQ started (seed()),
// so that a first DAQ datagram that never arrived counts as lost; answers matched to their
// commands are marked as they are taken (markKnown), so that they never count as lost; a message
// that then comes with an answer's counter is taken as new, not as a repeat. Each
// counter is extended to 64 bits as the value nearest to the highest one so far, so wraps, late
// arrivals and duplicates are told apart as long as reordering stays within half the counter's
// range. Over the span from the lowest to the highest counter, lost = span - distinct counters
// seen: a message that arrives late fills its gap again. Duplicates are told within the last
// kWindow counters.
//
// Jumps: a counter that is neither the next one nor a late or repeated one (a step ahead over a
// gap, or a step back past what a late arrival can be) is set aside, held with the counters that
// follow it one by one. Nothing that may be loss is forgotten:
// - a held jump that the sequence then follows (kFollowers counters after it) is taken: its gap
//   counts as lost, whatever its size; a step back that is followed is the counter moving on
//   past its wrap, and the messages it passed count as lost once;
// - a held jump that the sequence overtakes without following it was junk (its counter arrives
//   again from the slave) or an early message (its gap is filled);
// - a held jump that the sequence goes on below (kFollowers counters after it, from below it)
//   is no loss: it counts as implausible unless the sequence comes to it;
// - a held jump that is none of these, when asked, counts as lost unless it has been judged
//   implausible: a step that skips more messages than the slave could have sent since the
//   highest counter arrived, at twice the known rate over that time plus kRateSlackNs (the slack
//   covers receive bursts after the receiver itself stalled), plus a burst of four datagrams of
//   the most messages seen in one (at least kMinBurst).
// A jump is judged only against a rate that is known: the planned one (setPlannedRate, when every
// list's event has a cycle) or one measured from the DAQ timestamps (setMeasuredRate); the rate
// of arrival seen adds to a known rate, never stands for one. Jumps held before a rate is known
// are judged once it is. At most kHeldMax jumps are held; the oldest beyond that is taken as
// implausible (junk that nothing followed while kHeldMax others came).
//
// Some slaves count their DAQ messages apart from their answers: when the first DAQ messages
// after the seed are further from it than the slave could have sent since then (at a known
// rate, or else at kFastestSlave), the sequence starts again there (countsApart()), and answers
// are no longer marked in it.
//
// Single-threaded: the caller serialises every call.
#ifndef XCP_MASTER_CTR_SEQUENCE_H
#define XCP_MASTER_CTR_SEQUENCE_H

#include <bitset>
#include <cstdint>
#include <vector>

namespace xcptask {

class CtrSequence {
public:
    static constexpr int64_t kWindow = 16384;
    static constexpr int64_t kRateWindowNs = 100'000'000;
    static constexpr int64_t kRateSlackNs = 250'000'000;
    static constexpr uint64_t kMinBurst = 64;
    static constexpr uint64_t kFollowers = 2;
    static constexpr size_t kHeldMax = 64;
    // More messages a second than any slave sends over UDP (a message per 0.5 us): the bound of
    // what it can have sent since the seed while no rate is known.
    static constexpr double kFastestSlave = 2e6;

    enum class Verdict {
        Ahead,        // the highest counter so far (also the counter that has a held jump taken)
        Late,         // fills a gap behind the highest
        Duplicate,    // seen before
        Held,         // set aside: a jump, or one following a held jump
        Implausible,  // set aside and judged implausible
    };

    // What the slave is planned to send a second; 0 when some list's event has no cycle.
    void setPlannedRate(double messagesPerSecond);
    // What the slave sends a second by its own timestamps.
    void setMeasuredRate(double messagesPerSecond);
    bool rateKnown() const { return plannedRate_ > 0 || measuredRate_ > 0; }
    // The number of messages in the datagram about to be observed (for the burst allowance).
    void noteDatagram(uint64_t messages);

    // The slave's last answer before DAQ started; `nowNs` a steady clock reading.
    void seed(uint16_t ctr, int64_t nowNs);
    // A counter of the slave's known to be real (an answer matched to its command). Ignored
    // when the slave counts DAQ apart.
    void markKnown(uint16_t ctr, int64_t nowNs);

    // `nowNs`: a steady clock reading of the message's arrival.
    Verdict observe(uint16_t ctr, int64_t nowNs = 0);
    // The extended counter of the last message observed Ahead.
    int64_t highest() const { return highest_; }

    uint64_t observed() const { return observed_; }
    uint64_t duplicates() const { return duplicates_; }
    uint64_t outOfOrder() const { return outOfOrder_; }
    uint64_t implausible() const;
    // Counters in the span seen so far that never arrived, with the gaps of the held jumps that
    // are not implausible.
    uint64_t lost() const;
    bool started() const { return started_; }
    bool countsApart() const { return apart_; }
    // The heaviest figure the plausibility uses: 0 while no rate is known.
    double knownRate() const;
    // The known rate, or else the rate of arrival seen so far (also over the current window).
    double rateSeen(int64_t nowNs) const;

private:
    enum class Judgement { Unjudged, Plausible, Implausible };
    struct Held {
        int64_t first = 0;  // extended; the held counters are first..last, one by one
        int64_t last = 0;
        int64_t baseHighest = 0;  // the highest counter when the jump came, and its arrival
        int64_t baseNs = 0;
        int64_t arrivalNs = 0;
        bool nearAhead = false;  // less than half the counter's range ahead of baseHighest
        Judgement judged = Judgement::Unjudged;
        uint64_t passedBy = 0;  // counters the sequence went on with after it, from below it
        uint64_t length() const { return static_cast<uint64_t>(last - first + 1); }
    };

    // The sequence went on from below the jump as if it had not come: junk, or an early message
    // (which the sequence will reach).
    static bool passed(const Held& held) { return held.passedBy > kFollowers; }
    bool seen(int64_t ext) const { return seen_[static_cast<size_t>(ext & (kWindow - 1))]; }
    void mark(int64_t ext) { seen_[static_cast<size_t>(ext & (kWindow - 1))] = true; }
    void clear(int64_t ext) {
        seen_[static_cast<size_t>(ext & (kWindow - 1))] = false;
        claimed_[static_cast<size_t>(ext & (kWindow - 1))] = false;
    }
    bool claimed(int64_t ext) const { return claimed_[static_cast<size_t>(ext & (kWindow - 1))]; }
    void setClaimed(int64_t ext, bool claimed) {
        claimed_[static_cast<size_t>(ext & (kWindow - 1))] = claimed;
    }
    uint64_t burst() const;
    bool plausibleStep(int64_t skipped, int64_t sinceNs, int64_t arrivalNs) const;
    void judge(Held& held) const;
    void judgeAll();
    // Moves the highest counter to `ext` (ahead of it), clearing the window bits between.
    void advanceTo(int64_t ext, int64_t nowNs);
    void acceptAhead(int64_t ext, int64_t nowNs);
    void take(size_t index, int64_t nowNs);
    // Takes the held jumps the sequence has come to (`early`: they came out of order) or passed.
    void foldHeld(bool early = true);
    void startAt(const Held& held, int64_t nowNs);
    Verdict hold(uint16_t ctr, int64_t nowNs);
    void advanceRate(int64_t nowNs);

    bool started_ = false;
    bool seeded_ = false;
    // The sequence holds only where it started (the seed and answers, or the first counter).
    bool provisional_ = false;
    bool apart_ = false;
    int64_t highest_ = 0;
    int64_t lowest_ = 0;
    int64_t highestNs_ = 0;
    int64_t seedNs_ = 0;
    uint64_t distinct_ = 0;  // counters of [lowest, highest] seen
    uint64_t lostBefore_ = 0;
    uint64_t observed_ = 0;
    uint64_t duplicates_ = 0;
    uint64_t outOfOrder_ = 0;
    uint64_t implausibleTaken_ = 0;  // of held jumps given up
    double plannedRate_ = 0.0;
    double measuredRate_ = 0.0;
    double peakRate_ = 0.0;
    int64_t rateWindowNs_ = 0;
    uint64_t rateWindowCount_ = 0;
    uint64_t largestDatagram_ = 1;
    std::vector<Held> held_;
    std::vector<uint16_t> knownBeforeStart_;
    // Bit (ext mod kWindow) tells whether counter ext in (highest - kWindow, highest] was seen.
    std::bitset<kWindow> seen_;
    // Of those, the counters an answer took (markKnown) before any message carried them: a
    // message that comes with one of them is no repeat (the answer was junk that reused it, or
    // was taken before a DAQ message sent ahead of it arrived), and is given as new once.
    std::bitset<kWindow> claimed_;
};

}  // namespace xcptask

#endif
