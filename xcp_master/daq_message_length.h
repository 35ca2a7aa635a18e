// How long a DAQ message of a planned ODT may be.
//
// A DAQ packet is the identification field, in the first ODT of a (time-stamped) list the
// timestamp, and the ODT's values back to back; behind the last value a slave may add fill to
// align the packet, up to 3 bytes, or up to one less than the alignment it declares
// (GET_DAQ_RESOLUTION_INFO's ODT entry granularity). A packet shorter than its header and values,
// or longer than that with its fill, cannot carry the ODT's values where the plan put them: it
// is malformed, and its bytes would be read as values of the wrong place (a 3-byte `00 00 01`
// for a time-stamped list gives one value at the previous sample time, a long run of zeros gives
// every value of the ODT as zero). Such a message is counted and not handed on.
//
// The bounds depend on the layout the packet is read in: the slave's (identification field and
// timestamp of its sizes) where the rewriter reads it, the decoder's (2 and 4 bytes) where the
// slave speaks that layout and the intake passes its datagrams on as they are.
//
// Built on the control thread before DAQ starts; read-only after that, a table look-up per
// message (the intake checks millions of messages a second).
#ifndef XCP_MASTER_DAQ_MESSAGE_LENGTH_H
#define XCP_MASTER_DAQ_MESSAGE_LENGTH_H

#include <array>
#include <cstdint>

#include "xcp_master/measurement_plan.h"

namespace xcptask {

// Fill that any slave may put behind an ODT's values: enough to align a packet to 4 bytes.
inline constexpr int kAlignmentFillBytes = 3;

// The fill a slave may add, given the ODT entry granularity it answers (0 or 1: none declared).
int alignmentFillBytes(int entryGranularity);

class DaqMessageLengths {
public:
    enum class Fit : uint8_t {
        Unplanned,  // the list or ODT is not planned: the length rule says nothing about it
        Fits,
        Short,  // shorter than its header, timestamp and values
        Long,   // longer than those and the fill
    };

    // Knows no ODT: every message is Unplanned.
    DaqMessageLengths() = default;
    // `headerBytes`: the identification field; `timestampBytes`: the timestamp that each planned
    // list's first ODT carries (every planned list is time-stamped).
    DaqMessageLengths(const MeasurementPlan& plan, int headerBytes, int timestampBytes,
                      int fillBytes = kAlignmentFillBytes);

    // `list` 0 to 3 and `odt` the ODT within it, as the plan numbers them.
    Fit fit(int list, int odt, uint64_t packetLength) const {
        if (list < 0 || list >= kLists || odt < 0 || odt >= kOdts) return Fit::Unplanned;
        const Bounds& b = bounds_[static_cast<size_t>(list)][static_cast<size_t>(odt)];
        if (b.longest == 0) return Fit::Unplanned;
        if (packetLength < b.shortest) return Fit::Short;
        if (packetLength > b.longest) return Fit::Long;
        return Fit::Fits;
    }
    bool any() const { return any_; }

private:
    static constexpr int kLists = 4;
    static constexpr int kOdts = 256;
    struct Bounds {
        uint32_t shortest = 0;
        uint32_t longest = 0;  // 0: not planned
    };
    std::array<std::array<Bounds, kOdts>, kLists> bounds_{};
    bool any_ = false;
};

// Whether a message of this fit is malformed.
constexpr bool isMalformed(DaqMessageLengths::Fit fit) {
    return fit == DaqMessageLengths::Fit::Short || fit == DaqMessageLengths::Fit::Long;
}

}  // namespace xcptask

#endif
