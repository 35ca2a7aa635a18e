#include "tools/ecu_sim/memory_image.h"

#include <algorithm>
#include <tuple>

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

void MemoryImage::serve(std::vector<ServedCell> cells) {
    cells_ = std::move(cells);
    signals_.bytes.clear();
    signalsTime_.reset();
    std::vector<size_t> order(cells_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return std::tuple(cells_[a].extension, cells_[a].address) <
               std::tuple(cells_[b].extension, cells_[b].address);
    });
    served_.clear();
    for (size_t i : order) {
        const ServedCell& c = cells_[i];
        const uint64_t end = uint64_t{c.address} + c.size;
        if (!served_.empty()) {
            Region& last = served_.back().region;
            const uint64_t lastEnd = uint64_t{last.base} + last.bytes.size();
            if (last.extension == c.extension && c.address <= lastEnd) {
                if (end > lastEnd) last.bytes.resize(static_cast<size_t>(end - last.base), 0);
                served_.back().cells.push_back(i);
                continue;
            }
        }
        served_.push_back({Region{c.address, std::vector<uint8_t>(c.size, 0), c.extension}, {i}});
    }
    // Within a region, the cells are written in the file's order, so the later one wins.
    for (ServedRegion& r : served_) std::sort(r.cells.begin(), r.cells.end());
}

const MemoryImage::Region* MemoryImage::regionOf(uint8_t extension, uint32_t address,
                                                 size_t size) const {
    if (!served_.empty()) {
        // The last region that begins at or before the address.
        auto it =
            std::upper_bound(served_.begin(), served_.end(), std::tuple(extension, address),
                             [](const std::tuple<uint8_t, uint32_t>& key, const ServedRegion& r) {
                                 return key < std::tuple(r.region.extension, r.region.base);
                             });
        if (it != served_.begin()) {
            const Region& r = std::prev(it)->region;
            if (r.extension == extension &&
                uint64_t{address} + size <= uint64_t{r.base} + r.bytes.size()) {
                return &r;
            }
        }
    }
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
    if (!served_.empty()) {
        // Every cell at once: a served file's measurements are not the signals the mask counts.
        if (signalsTime_ == t) return;
        signalsTime_ = t;
        for (ServedRegion& r : served_) {
            for (size_t i : r.cells) {
                const ServedCell& c = cells_[i];
                encodeServedCell(c, t, r.region.bytes.data() + (c.address - r.region.base));
            }
        }
        return;
    }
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
