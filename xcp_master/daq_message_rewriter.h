// DAQ messages of slaves that lay them out otherwise than the decoder reads them, rewritten into
// the decoder's layout on their way to measlink_push_frame.
//
// The decoder reads PID = the ODT's number within its list, byte 1 = the list (0 to 3), and in
// a list's first ODT a 32-bit nanosecond timestamp, least significant byte first. Slaves may
// instead identify the ODT by an absolute number, send the list number as a WORD (aligned or
// not), number their dynamic lists from MIN_DAQ on, and count time in 1, 2 or 4 bytes of any
// unit. Like every multi-byte field of a packet, the WORD list number and the timestamp are in
// the slave's byte order (CONNECT's COMM_MODE_BASIC), so a Motorola slave's time-stamped
// messages are always rewritten. The rewriter maps each message back through the program's own
// allocation, extends a short counter across its wraps per list, turns it into nanoseconds and
// hands the decoder the low 32 bits. Fill bytes behind an ODT's values are left out. Messages it
// cannot place (an ODT or list the program did not allocate) are dropped and counted; messages
// whose length does not fit their ODT (daq_message_length.h), among them those too short for
// their header, are malformed: dropped and counted apart. Responses, events and service
// requests are passed on as they are, and so is the rest of a datagram at which the message walk
// stops (xcp_wire/message_walk.h: a cut message or header, a LEN 0), for the intake to stop at
// the same place.
//
// With absolute ODT numbers the PIDs run up to 0xFB, above the decoder's border of 0xBF: the
// rewriter turns each into the ODT's number within its list, which is always below it.
//
// A list whose samples lie further apart than the counter spans has its missed wraps counted
// from the host clock: the whole counter periods nearest to the arrival gap less the counter's
// step, when what is left over is within a quarter period. When it is not, the samples arrive
// with more jitter than a quarter of the counter's span and the wraps cannot be told: that
// sample, and every such sample of the list after it, is stamped by its arrival (its step from
// the list's previous sample is the arrival gap).
//
// A slave that already speaks the decoder's layout needs no rewriter: its datagrams go to the
// decoder untouched, without a copy.
//
// Threads: built on the control thread before DAQ starts, then used by the receive thread only;
// the control thread reads the counts of samples stamped by arrival (relaxed atomics).
#ifndef XCP_MASTER_DAQ_MESSAGE_REWRITER_H
#define XCP_MASTER_DAQ_MESSAGE_REWRITER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "xcp_master/daq_message_length.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/xcp_protocol.h"

namespace xcptask {

// How the slave lays out its DAQ messages.
struct SlaveDaqLayout {
    xcp::IdentificationField idField = xcp::IdentificationField::RelativeOdtAbsoluteDaqByte;
    xcp::ByteOrder byteOrder = xcp::ByteOrder::Intel;  // of a WORD list number and the timestamp
    int timestampBytes = 4;                            // 1, 2 or 4
    uint64_t tickNs = 1;                               // nanoseconds per timestamp tick
    int firstDynamicList = 0;                          // MIN_DAQ: the slave's number of list 0

    // Bytes of the identification field: 1 (absolute ODT), 2, 3 or 4 (aligned WORD).
    int headerBytes() const;
    // The time one turn of the slave's counter spans.
    uint64_t counterPeriodNs() const;
    bool isDecoderLayout() const;
    // "relative ODT number, absolute DAQ list number (WORD), 2-byte timestamps of 10 us, most
    // significant byte first".
    std::string describe() const;
};

class DaqMessageRewriter {
public:
    // `firstPids`: START_STOP_DAQ_LIST's FIRST_PID for every planned list, in plan order (used
    // with absolute ODT numbers). `fillBytes`: the fill the slave may put behind an ODT's values.
    DaqMessageRewriter(const SlaveDaqLayout& layout, const MeasurementPlan& plan,
                       const std::vector<uint8_t>& firstPids, int fillBytes = kAlignmentFillBytes);

    // One received datagram of XCP-on-Ethernet messages in, the same messages in the decoder's
    // layout out. The result stays valid until the next call. `hostNowNs` is a steady clock
    // reading, used only to place a list's first timestamp among the other lists'.
    std::span<const uint8_t> rewrite(const uint8_t* datagram, uint64_t length, int64_t hostNowNs);

    // Messages dropped (not placed) and malformed (their length does not fit their ODT): read by
    // the receive thread, or once it is done.
    uint64_t droppedMessages() const { return dropped_; }
    uint64_t malformedMessages() const { return malformed_; }
    // Samples stamped by their arrival because the wraps before them could not be told, and a
    // bit per decoder list (1 << list) that has had such a sample. Relaxed atomics: read by the
    // control thread while DAQ runs, for its notes, ordered with nothing else.
    uint64_t samplesStampedByArrival() const {
        return stampedByArrival_.load(std::memory_order_relaxed);
    }
    uint32_t listsStampedByArrival() const {
        return listsByArrival_.load(std::memory_order_relaxed);
    }

private:
    struct Target {
        int list = -1;  // the decoder's list, -1: not allocated by the program
        int odt = 0;
    };
    struct ListState {
        bool planned = false;
        std::vector<int> odtBytes;  // bytes of values per ODT
        bool seen = false;
        uint32_t lastRaw = 0;
        uint64_t ticks = 0;  // the counter extended across its wraps
        int64_t lastHostNs = 0;
        // The host clock may count the wraps between its samples: its event's cycle is unknown
        // or at least half the counter's period. A list known to be faster keeps to the
        // counter's steps, so that a burst of its messages after a pause of the receiving side
        // is not taken for missed wraps.
        bool wrapsByHostClock = true;
        bool byArrival = false;  // its wraps could not be told once: stamped by arrival since
    };

    bool place(const uint8_t* packet, uint64_t length, Target& target) const;
    uint32_t readTimestamp(const uint8_t* at) const;
    uint32_t nanoseconds(ListState& list, uint32_t raw, int64_t hostNowNs);
    // The step in ticks of a sample that arrived `hostElapsedNs` after the list's previous one,
    // more than a counter period: the counter's `forward` plus the whole periods the arrival gap
    // shows, or the arrival gap itself when that cannot be told.
    uint64_t stepAcrossWraps(ListState& list, size_t index, uint64_t forward,
                             uint64_t hostElapsedNs);

    SlaveDaqLayout layout_;
    DaqMessageLengths lengths_;  // in the slave's layout
    std::array<ListState, 4> lists_{};
    std::array<Target, 256> byPid_{};  // absolute ODT numbers
    uint64_t counterMask_ = 0;
    uint64_t counterPeriod_ = 0;  // in ticks
    bool anySeen_ = false;
    uint64_t latestTicks_ = 0;
    int64_t latestHostNs_ = 0;
    uint64_t dropped_ = 0;
    std::atomic<uint64_t> stampedByArrival_{0};
    std::atomic<uint32_t> listsByArrival_{0};
    uint64_t malformed_ = 0;
    std::vector<uint8_t> out_;
};

}  // namespace xcptask

#endif
