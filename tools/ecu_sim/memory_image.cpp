#include "tools/ecu_sim/memory_image.h"

#include "tools/ecu_sim/shape_region.h"
#include "tools/ecu_sim/signals.h"

namespace ecusim {

MemoryImage::MemoryImage(ByteOrder order)
    : order_(order),
      signals_{SIGNAL_BASE_ADDRESS, std::vector<uint8_t>(SIGNAL_REGION_SIZE, 0)},
      texts_{TEXT_BASE_ADDRESS, {}},
      shapes_{SHAPE_BASE_ADDRESS, shapeRegionBytes(order)} {}

uint32_t MemoryImage::addText(std::string_view text) {
    const auto address = static_cast<uint32_t>(texts_.base + texts_.bytes.size());
    texts_.bytes.insert(texts_.bytes.end(), text.begin(), text.end());
    return address;
}

const MemoryImage::Region* MemoryImage::regionOf(uint8_t extension, uint32_t address,
                                                 size_t size) const {
    if (extension != 0) return nullptr;
    for (const Region* region : {&signals_, &texts_, &shapes_}) {
        // 64-bit arithmetic: address + size may pass 2^32.
        const uint64_t begin = address;
        const uint64_t end = begin + size;
        if (begin >= region->base && end <= region->base + uint64_t{region->bytes.size()})
            return region;
    }
    return nullptr;
}

bool MemoryImage::contains(uint8_t extension, uint32_t address, size_t size) const {
    return regionOf(extension, address, size) != nullptr;
}

const uint8_t* MemoryImage::bytes(uint8_t extension, uint32_t address, size_t size) const {
    const Region* region = regionOf(extension, address, size);
    if (region == nullptr) return nullptr;
    return region->bytes.data() + (address - region->base);
}

void MemoryImage::refreshSignals(uint64_t t) { refreshSignals(t, ALL_SIGNALS); }

void MemoryImage::refreshSignals(uint64_t t, uint32_t mask) {
    if (signalsTime_ != t) {
        signalsTime_ = t;
        signalsFresh_ = 0;
    }
    const uint32_t stale = mask & ~signalsFresh_;
    if (stale == 0) return;
    const auto& signals = signalTable();
    for (size_t i = 0; i < signals.size(); ++i) {
        if ((stale & (uint32_t{1} << i)) == 0) continue;
        encodeSignal(signals[i], t, order_,
                     signals_.bytes.data() + (signals[i].address - signals_.base));
    }
    signalsFresh_ |= stale;
}

}  // namespace ecusim
