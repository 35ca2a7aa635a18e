// The route of DAQ datagrams into the decoder: the XCP stack hands each received datagram that
// holds a DAQ packet (or ends in a cut DAQ message) to handle() on its receive thread; handle()
// counts it, follows the CTR sequence of its messages and passes it on whole to the intake
// (measlink_push_frame), through the DAQ message rewriter when the slave's layout is not the
// decoder's and through the value shaper when bit masks or half-precision values are measured.
// The counts and the CTR sequence are those of the datagram as received.
//
// Once the plan's message lengths are known (expect()), a DAQ message whose length does not fit
// its ODT (daq_message_length.h) is malformed: it is counted and not handed on. Where no
// rewriter is in the path the datagram is checked where it lies and passed on without a copy
// when every message fits; only a datagram with a malformed message is rebuilt without it.
//
// The first datagram that holds DAQ messages also gives the run its first sample time: a slave
// may batch many samples into it, and the decoder would stamp the oldest of them with the time
// its worker takes the frame, later by the whole batch. The newest sample of that datagram was
// taken last before it left, so the datagram's arrival, less the timestamps' span back to its
// first time-stamped message, is the first sample's time, late only by the way through the
// network (handed to the library before the datagram, measlink_set_first_sample_time).
//
// The slave numbers its answers with the same counter as its DAQ messages: the control thread
// tells the intake where the sequence starts (the last answer before DAQ starts), every command
// it sends while DAQ runs, and the CTR of every answer it takes, so that answers never count as
// lost; a command whose answer never came leaves one counter to be accounted to that answer.
// In turn the command channel asks for the highest counter seen, which an answer to a command
// sent after it must exceed.
//
// Threads: handle() runs on the receive thread; the calls about answers and the readers run on
// the control thread. mutex_ guards the CTR sequence, the continuity, the rate measurement and
// the counts of cut and malformed messages between them. The live figures are relaxed atomics,
// for the display on the control thread, which needs no ordering with anything else.
#ifndef XCP_MASTER_DAQ_INTAKE_H
#define XCP_MASTER_DAQ_INTAKE_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "xcp_master/ctr_sequence.h"
#include "xcp_master/daq_continuity.h"
#include "xcp_master/daq_message_length.h"

namespace xcptask {

class DaqMessageRewriter;
class DaqValueShaper;

class DaqIntake {
public:
    using Push = void (*)(const uint8_t* datagram, uint64_t length);
    // Given the first sample's time (wall clock), once, before the datagram it comes from is
    // pushed.
    using FirstSampleTime = void (*)(const timespec* time);

    explicit DaqIntake(Push push, FirstSampleTime firstSampleTime = nullptr)
        : push_(push), firstSampleTime_(firstSampleTime) {}

    // One received datagram, walked by xcp_wire's message walk: a message that runs past the end
    // (or a header cut short) stops the walk and is counted as cut, once; a message with LEN 0
    // stops it without a count. The datagram is passed on whole, less its malformed messages:
    // the library's intake stops its walk at the same place.
    void handle(const uint8_t* datagram, uint64_t length);

    // Rewrites every later datagram before it is passed on; null: passed on as received. The
    // rewriter must stay until the handler has been removed from the stack.
    void setRewriter(DaqMessageRewriter* rewriter) {
        rewriter_.store(rewriter, std::memory_order_release);
    }
    // Shapes the values of every later datagram (after the rewriter, in the decoder's layout:
    // daq_value_shaper.h) before it is passed on; null: passed on as they are. The same lifetime
    // rule as the rewriter's.
    void setShaper(DaqValueShaper* shaper) { shaper_.store(shaper, std::memory_order_release); }

    // What the slave is planned to send: the count of missing messages by the DAQ data
    // (daq_continuity.h) and, when every list's event has a cycle, the rate the CTR jumps are
    // judged by, from the next datagram on, and the length rule for datagrams passed on as
    // received: `lengths` in the decoder's layout (the rewriter applies its own, in the
    // slave's). Control thread, once, before DAQ starts.
    struct PlannedList {
        int daqList = 0;
        int odts = 0;
        uint64_t periodNs = 0;  // 0: no fixed period
    };
    void expect(const std::vector<PlannedList>& lists, const DaqMessageLengths& lengths = {});

    // Control thread, before the command that starts DAQ is sent: the CTR of the slave's last
    // answer, where the sequence starts.
    void startSequenceAfter(uint16_t lastAnswerCtr);
    // Control thread, while the sequence is followed: a command was sent, and the answer to one
    // was taken with its CTR.
    void commandSent();
    // True when the answer is marked in the sequence (it is followed, and counts answers too).
    bool answerTaken(uint16_t ctr);
    // Control thread: the highest counter of the slave's seen in DAQ datagrams, when its DAQ
    // messages and answers share the counter, with the steady-clock time it came.
    bool highestSharedCtr(uint16_t& ctr, int64_t& atNs) const;
    // Control thread: the rate the slave sends at (known, or else seen); 0 while nothing tells.
    double rateSeen() const { return knownRate_.load(std::memory_order_relaxed); }
    // Control thread: whether the slave was found to count its DAQ messages apart.
    bool countsApart() const;

    // Stops following the CTR sequence (before DAQ is stopped on the slave, whose response would
    // otherwise look like a lost message); datagrams are still counted and passed on.
    void stopCounting() { counting_.store(false, std::memory_order_relaxed); }

    // A C handler for the stack: context is the DaqIntake.
    static void handler(const uint8_t* datagram, uint64_t length, void* context) {
        static_cast<DaqIntake*>(context)->handle(datagram, length);
    }

    uint64_t datagrams() const { return datagrams_.load(std::memory_order_relaxed); }
    uint64_t daqMessages() const { return daqMessages_.load(std::memory_order_relaxed); }
    uint64_t lostSoFar() const { return lost_.load(std::memory_order_relaxed); }
    // Steady-clock nanoseconds of the latest datagram; 0 before the first.
    int64_t lastDatagramNs() const { return lastDatagramNs_.load(std::memory_order_relaxed); }

    // Only after the receive thread is done with handle().
    const CtrSequence& sequence() const { return sequence_; }
    const DaqContinuity& continuity() const { return continuity_; }
    // DAQ messages lost: by the CTR sequence, less the counters of answers that never came, and
    // no more than the DAQ data itself shows missing where it can tell; and on top the cut and
    // the malformed messages, each once (their CTR values count as seen). The live figure
    // (lostSoFar) is the same count.
    uint64_t lostMessages() const;
    uint64_t cutMessages() const { return cut_; }
    // Here and in the rewriter: messages whose length did not fit their ODT, not handed on.
    uint64_t malformedMessages() const;
    // Responses and other non-DAQ messages seen inside DAQ datagrams while counting.
    uint64_t otherMessages() const { return other_; }

private:
    struct Verdict {
        uint16_t ctr;
        bool ahead;
        bool held;
        int64_t extended;
    };

    void takeOverExpectation();
    void noteVerdict(uint16_t ctr, CtrSequence::Verdict verdict);
    void measureRate(int64_t ctr, uint32_t stamp, int64_t hostNowNs);
    uint64_t lostLocked() const;
    void publishLocked(int64_t nowNs);
    // The datagram without its malformed messages, in rebuilt_.
    std::span<const uint8_t> withoutMalformed(const uint8_t* datagram, uint64_t length);
    // Hands the new DAQ messages of the datagram, in the decoder's layout, to the continuity and
    // the rate measurement.
    void followDaqData(std::span<const uint8_t> decoded, int64_t nowNs);
    // Gives the first sample's time from the first datagram that holds DAQ messages.
    void anchorFirstSample(std::span<const uint8_t> decoded, const timespec& arrival);

    Push push_;
    FirstSampleTime firstSampleTime_;
    bool anchored_ = false;
    // Published with release once built; the receive thread alone uses it after that.
    std::atomic<DaqMessageRewriter*> rewriter_{nullptr};
    std::atomic<DaqValueShaper*> shaper_{nullptr};
    std::atomic<bool> counting_{true};
    // Set with release once expect() has written expected_ and lengths_; the receive thread then
    // configures the two counts below from them (takeOverExpectation), before it observes with
    // them, and checks lengths from then on.
    std::atomic<bool> expecting_{false};
    std::vector<PlannedList> expected_;
    DaqMessageLengths lengths_;
    bool expectationTaken_ = false;
    mutable std::mutex mutex_;
    CtrSequence sequence_;
    DaqContinuity continuity_;
    bool following_ = false;    // the sequence was started after an answer
    uint64_t answersOwed_ = 0;  // commands sent while following, less answers taken
    // The rate measurement: the first time-stamped DAQ message taken, and the latest.
    bool rateBase_ = false;
    int64_t rateBaseCtr_ = 0;
    int64_t rateBaseStamp_ = 0;
    int64_t lastStamp_ = 0;
    uint32_t lastStampLow_ = 0;
    int64_t lastStampHostNs_ = 0;
    // Each message of the datagram being handled.
    std::vector<Verdict> verdicts_;
    uint64_t cut_ = 0;
    uint64_t cutHeaders_ = 0;  // of cut_: a header cut short, its CTR unread
    uint64_t malformed_ = 0;
    uint64_t other_ = 0;
    // Grows to the largest datagram that had to be rebuilt; never shrinks.
    std::vector<uint8_t> rebuilt_;
    std::atomic<uint64_t> datagrams_{0};
    std::atomic<uint64_t> daqMessages_{0};
    std::atomic<uint64_t> lost_{0};
    std::atomic<int64_t> lastDatagramNs_{0};
    // For the command channel: the highest counter of the shared sequence (bit 16 set when
    // there is one), when it came, and the rate the slave sends at.
    std::atomic<uint32_t> sharedHighest_{0};
    std::atomic<int64_t> sharedHighestNs_{0};
    std::atomic<double> knownRate_{0.0};
};

}  // namespace xcptask

#endif
