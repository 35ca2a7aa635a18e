// Builds the DAQ packets of one event cycle.
//
// Packet layout (by default; the slave's habits change it, slave_habits.h):
//   byte 0      PID = the ODT's number within its list (0, 1, 2 ...)
//   byte 1      the DAQ list's number
//   bytes 2-5   only in ODT 0 of a list whose mode has the timestamp bit: the low 32 bits of
//               the ECU time of the cycle, in the ECU's byte order
//   then        the bytes of the ODT's entries, entry after entry, read from the memory image
//               at the cycle's ECU time
// With other identification fields the PID is the absolute ODT number (no list byte), or the
// list number is a WORD in the ECU's byte order (after a fill byte when aligned); a timestamp of
// 1 or 2 bytes, or of other ticks, is the cycle's ECU time in whole ticks, cut to its size; with
// padding, fill bytes end the packet at a multiple of 4 bytes.
#ifndef ECUSIM_DAQ_SAMPLER_H
#define ECUSIM_DAQ_SAMPLER_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace ecusim {

class DaqConfig;
class MemoryImage;

// Room in the outgoing stream for one DAQ packet of `size` bytes (which the sampler then
// fills); null when there is none, and the packet is lost.
class PacketSink {
public:
    virtual uint8_t* reservePacket(size_t size) = 0;

protected:
    ~PacketSink() = default;
};

struct ListCounters {
    uint64_t samples = 0;   // event cycles in which the list was sampled
    uint64_t messages = 0;  // DAQ packets built
};

// Samples every running list of `channel` whose prescaler lets this cycle through, in list
// order, at ECU time t. `counters` has one element per list number that may run. Returns the
// number of packets built.
size_t sampleEventCycle(uint16_t channel, uint64_t t, DaqConfig& daq, MemoryImage& memory,
                        PacketSink& sink, std::span<ListCounters> counters);

}  // namespace ecusim

#endif
