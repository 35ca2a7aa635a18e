// The ECU's memory as the master sees it through SET_MTA, UPLOAD, SHORT_UPLOAD and WRITE_DAQ:
// a few regions of bytes at 32-bit addresses, address extension 0 only.
//
// The signal region holds every signal of signals.h at its ECU_ADDRESS, in the ECU's byte
// order, rewritten for the ECU time of each DAQ sample and of each memory read. The text region
// holds what GET_ID and GET_DAQ_EVENT_INFO let the master upload, the shape region fixed values
// that the A2L's bit masks, arrays, structures and half-precision floats describe
// (shape_region.h).
//
// Serving another A2L file (served_a2l.h), the signal region gives way to regions that hold
// every element of that file's measurements, at any address and address extension, each
// rewritten for the ECU time as encodeServedCell says.
//
// Used only by the simulator's service thread.
#ifndef ECUSIM_MEMORY_IMAGE_H
#define ECUSIM_MEMORY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/served_a2l.h"

namespace ecusim {

// 256 bytes from SIGNAL_BASE_ADDRESS: room for the signals (0x28 bytes) and zeros after them.
inline constexpr size_t SIGNAL_REGION_SIZE = 0x100;
// After the shape region: the A2L file the slave gives with GET_ID 4 can be long.
inline constexpr uint32_t TEXT_BASE_ADDRESS = 0x80010000u;

class MemoryImage {
public:
    explicit MemoryImage(ByteOrder order);

    // Holds `cells` instead of the signals; where cells overlap, the later one's bytes win.
    void serve(std::vector<ServedCell> cells);
    bool serving() const { return !cells_.empty(); }

    // Appends a text to the text region and returns its address.
    uint32_t addText(std::string_view text);

    // Whether [address, address + size) lies wholly inside the text region, which never changes.
    bool inTexts(uint8_t extension, uint32_t address, size_t size) const {
        return regionOf(extension, address, size) == &texts_;
    }
    // Whether [address, address + size) lies wholly inside one region.
    bool contains(uint8_t extension, uint32_t address, size_t size) const;
    // The bytes at [address, address + size), or null when they are not wholly inside a region.
    const uint8_t* bytes(uint8_t extension, uint32_t address, size_t size) const;

    // Writes every signal's value at ECU time t, unless they already hold it.
    void refreshSignals(uint64_t t);
    // The same for the signals of `mask` (bits as signalsOverlapping) only: a DAQ sample needs
    // no more than its list reads.
    void refreshSignals(uint64_t t, uint32_t mask);

    ByteOrder byteOrder() const { return order_; }

private:
    struct Region {
        uint32_t base;
        std::vector<uint8_t> bytes;
        uint8_t extension = 0;
    };
    // A served region and its cells, by index into cells_.
    struct ServedRegion {
        Region region;
        std::vector<size_t> cells;
    };
    const Region* regionOf(uint8_t extension, uint32_t address, size_t size) const;

    ByteOrder order_;
    Region signals_;
    Region texts_;
    std::vector<ServedCell> cells_;
    std::vector<ServedRegion> served_;  // by extension, then address; none overlap
    Region shapes_;
    std::optional<uint64_t> signalsTime_;
    uint32_t signalsFresh_ = 0;  // the signals that hold their value at signalsTime_
};

}  // namespace ecusim

#endif
