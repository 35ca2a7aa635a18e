// The route of DAQ datagrams into the decoder: the XCP stack hands each received datagram that
// holds a DAQ packet (or ends in a cut DAQ message) to handle() on its receive thread; handle()
// counts it, follows the CTR sequence of its messages and passes it on whole to the intake
// (measlink_push_frame), through the DAQ message rewriter when the slave's layout is not the
// decoder's. The counts and the CTR sequence are those of the datagram as received.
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
// Threads: handle() runs on the receive thread only. The live figures are relaxed atomics, for
// the display on the control thread, which needs no ordering with anything else. The CTR
// sequence itself is read only after the handler has been removed or the receive thread
// joined, which orders its last writes before the reads.
#ifndef XCP_MASTER_DAQ_INTAKE_H
#define XCP_MASTER_DAQ_INTAKE_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "xcp_master/ctr_sequence.h"
#include "xcp_master/daq_continuity.h"
#include "xcp_master/daq_message_length.h"

namespace xcptask {

class DaqMessageRewriter;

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

    // What the slave is planned to send: turns on the CTR plausibility checks and the count of
    // missing messages by the DAQ data (daq_continuity.h) from the next datagram on, and the
    // length rule for datagrams passed on as received: `lengths` in the decoder's layout (the
    // rewriter applies its own, in the slave's). Control thread, once, before DAQ starts.
    struct PlannedList {
        int daqList = 0;
        int odts = 0;
        uint64_t periodNs = 0;  // 0: no fixed period
    };
    void expect(const std::vector<PlannedList>& lists, const DaqMessageLengths& lengths = {});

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
    // DAQ messages lost: by the CTR sequence, less `unseenResponses` (responses of this master
    // that took a CTR value outside the DAQ datagrams), and no more than the DAQ data itself
    // shows missing where it can tell; and on top the cut and the malformed messages, each
    // once (their CTR values count as seen).
    uint64_t lostMessages(uint64_t unseenResponses) const;
    uint64_t cutMessages() const { return cut_; }
    // Here and in the rewriter: messages whose length did not fit their ODT, not handed on.
    uint64_t malformedMessages() const;
    // Responses and other non-DAQ messages seen inside DAQ datagrams while counting.
    uint64_t otherMessages() const { return other_; }

private:
    void takeOverExpectation();
    // The datagram without its malformed messages, in rebuilt_.
    std::span<const uint8_t> withoutMalformed(const uint8_t* datagram, uint64_t length);
    // Hands the new DAQ messages of the datagram, in the decoder's layout, to the continuity.
    void followDaqData(std::span<const uint8_t> decoded, int64_t nowNs);
    // Gives the first sample's time from the first datagram that holds DAQ messages.
    void anchorFirstSample(std::span<const uint8_t> decoded, const timespec& arrival);

    Push push_;
    FirstSampleTime firstSampleTime_;
    bool anchored_ = false;
    // Published with release once built; the receive thread alone uses it after that.
    std::atomic<DaqMessageRewriter*> rewriter_{nullptr};
    std::atomic<bool> counting_{true};
    // Set with release once expect() has written expected_ and lengths_; the receive thread then
    // configures the two counts below from them (takeOverExpectation), before it observes with
    // them, and checks lengths from then on.
    std::atomic<bool> expecting_{false};
    std::vector<PlannedList> expected_;
    DaqMessageLengths lengths_;
    bool expectationTaken_ = false;
    CtrSequence sequence_;
    DaqContinuity continuity_;
    // The CTR of each message of the datagram being handled, and whether it was new.
    std::vector<std::pair<uint16_t, bool>> verdicts_;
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
};

}  // namespace xcptask

#endif
