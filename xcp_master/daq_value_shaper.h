// Values the decoder cannot take as the slave sends them, put into a form it can, in DAQ
// messages already in the decoder's layout (daq_message_rewriter.h), on their way to
// measlink_push_frame:
// - a measurement with a BIT_MASK has its entry replaced by (raw AND mask) shifted right by the
//   mask's trailing zero bits, in its own size and byte order, so that the decoder's compute
//   method and the host variable see the masked value; the bits are taken as the unsigned
//   pattern of the raw value, whatever its type (a signed value's masked bits are read back with
//   its sign only where the mask keeps its top bit in place);
// - a FLOAT16_IEEE value (2 bytes) is widened to the float32 of the same value (4 bytes, every
//   half-precision value is one exactly) in the measurement's byte order, where the program
//   registered a float32 entry for it (PlannedSignal::registeredSize), so that the entries after
//   it move by 2 bytes.
// A message of a list and ODT that holds no such value is copied as it is, and so is a
// message that is no DAQ packet and the rest of a datagram at which the message walk stops. A
// DAQ message cut short within its values keeps the values that it holds whole; a value it holds
// only in part is left out with everything after it, as the decoder would leave them. The bytes
// past an ODT's values (the fill, and the timestamp where the decoder finds it there) are kept.
//
// Threads: built on the control thread before DAQ starts, then used by the receive thread only.
#ifndef XCP_MASTER_DAQ_VALUE_SHAPER_H
#define XCP_MASTER_DAQ_VALUE_SHAPER_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "xcp_master/measurement_plan.h"

namespace xcptask {

// The float32 value of an IEEE 754 half-precision bit pattern.
float halfToFloat(uint16_t half);

// (raw AND mask) shifted right by the mask's trailing zero bits; 0 for a mask of 0.
uint64_t applyBitMask(uint64_t raw, uint64_t mask);

class DaqValueShaper {
public:
    // `plan` with its ODTs laid out.
    explicit DaqValueShaper(const MeasurementPlan& plan);

    // Whether any value of the plan needs shaping; when not, nothing need be shaped.
    bool needed() const { return !odts_.empty(); }

    // One datagram of messages in the decoder's layout in, the same with the values shaped out.
    // The result stays valid until the next call.
    std::span<const uint8_t> shape(std::span<const uint8_t> datagram);

private:
    struct Entry {
        int size = 0;  // as the slave sends it
        bool bigEndian = false;
        bool half = false;
        std::optional<uint64_t> mask;
    };
    struct Odt {
        std::vector<Entry> entries;
        int bytes = 0;   // the slave's bytes of values
        int halves = 0;  // each 2 bytes longer for the decoder
    };
    // Appends the message shaped, with its CTR.
    void shapePacket(const Odt& odt, const uint8_t* packet, uint16_t length, uint16_t counter);

    std::map<std::pair<int, int>, Odt> odts_;  // by (list, ODT), only those that need shaping
    std::vector<uint8_t> out_;
};

}  // namespace xcptask

#endif
