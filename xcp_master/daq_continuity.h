// DAQ messages missing by the DAQ data itself: every cycle of a list's event, the slave sends the
// list's ODTs 0, 1, ... in order, and the first carries the cycle's timestamp. A list whose event
// has a period thus tells how many of its messages did not arrive: the ODTs skipped within a
// cycle, the rest of a cycle cut short, and whole cycles between two timestamps.
//
// The CTR sequence counts every message the slave numbered, also those it sent to somebody else
// (an error packet to another master that tried to connect) and those this master never sees in
// a DAQ datagram; the DAQ data counts only this session's DAQ messages, but cannot tell whole
// cycles lost on an event without a period, nor the cycles around one whose first ODT was lost.
// Where it can tell, the smaller of the two is the loss.
//
// Messages are given in the decoder's layout (PID = the ODT within its list, byte 1 = the list,
// in ODT 0 bytes 2 to 5 the low 32 bits of the nanosecond timestamp, least significant first),
// in arrival order, and only those that the CTR sequence took as new: a late or repeated message
// would look like a step back. Single-threaded, like the CTR sequence.
#ifndef XCP_MASTER_DAQ_CONTINUITY_H
#define XCP_MASTER_DAQ_CONTINUITY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace xcptask {

class DaqContinuity {
public:
    static constexpr int kLists = 4;

    // List `daqList` (0 to 3) sends `odts` ODTs a cycle every `periodNs` (0: no fixed period).
    void setList(int daqList, int odts, uint64_t periodNs);

    // One DAQ message; `hostNowNs` is a steady clock reading of its arrival.
    void observe(const uint8_t* packet, std::size_t length, int64_t hostNowNs);

    // Messages of the set lists that did not arrive, or nothing when some list cannot tell (or
    // no list is set).
    std::optional<uint64_t> missing() const;
    // Messages that no set list can have sent (another list, an ODT beyond the list's).
    uint64_t foreign() const { return foreign_; }

private:
    struct List {
        int odts = 0;  // 0: not measured
        uint64_t periodNs = 0;
        bool started = false;
        int lastOdt = 0;
        bool cycleKnown = false;  // the current cycle's ODT 0 arrived
        uint32_t cycleStamp = 0;
        int64_t cycleHostNs = 0;
        bool uncertain = false;
        uint64_t missing = 0;
    };

    void nextCycle(List& list, uint32_t stamp, int64_t hostNowNs);

    std::array<List, kLists> lists_{};
    uint64_t foreign_ = 0;
};

}  // namespace xcptask

#endif
