#include "xcp_master/odt_packing.h"

#include <algorithm>

namespace xcptask {

int odtCapacity(const PackingLimits& limits, int odt) {
    const int timestamp = (limits.timestamped && odt == 0) ? limits.timestampBytes : 0;
    return limits.maxDto - limits.headerBytes - timestamp;
}

std::vector<PackedOdt> packOdts(const std::vector<int>& sizes,
                                const std::vector<std::string>& names,
                                const PackingLimits& limits) {
    auto nameOf = [&](size_t i) { return i < names.size() ? names[i] : "#" + std::to_string(i); };
    std::vector<PackedOdt> odts;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        if (size <= 0 || size > limits.maxEntrySize) {
            throw PackingError("signal " + nameOf(i) + " of " + std::to_string(size) +
                               " bytes is larger than the slave's largest ODT entry (" +
                               std::to_string(limits.maxEntrySize) + " bytes)");
        }
        if (limits.entryGranularity > 1 && size % limits.entryGranularity != 0) {
            throw PackingError("signal " + nameOf(i) + " of " + std::to_string(size) +
                               " bytes is not a multiple of the slave's ODT entry granularity (" +
                               std::to_string(limits.entryGranularity) + " bytes)");
        }
        const bool fitsCurrent =
            !odts.empty() &&
            odts.back().bytes + size <= odtCapacity(limits, static_cast<int>(odts.size()) - 1) &&
            static_cast<int>(odts.back().signals.size()) < limits.maxEntriesPerOdt;
        if (!fitsCurrent) {
            const int next = static_cast<int>(odts.size());
            if (size > odtCapacity(limits, next)) {
                throw PackingError("signal " + nameOf(i) + " of " + std::to_string(size) +
                                   " bytes does not fit in ODT " + std::to_string(next) +
                                   ", which holds " +
                                   std::to_string(std::max(0, odtCapacity(limits, next))) +
                                   " bytes within MAX_DTO " + std::to_string(limits.maxDto));
            }
            if (next >= limits.maxOdts) {
                throw PackingError("the list needs more than " + std::to_string(limits.maxOdts) +
                                   " ODTs");
            }
            odts.emplace_back();
        }
        odts.back().signals.push_back(static_cast<int>(i));
        odts.back().bytes += size;
    }
    return odts;
}

}  // namespace xcptask
