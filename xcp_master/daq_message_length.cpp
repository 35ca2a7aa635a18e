#include "xcp_master/daq_message_length.h"

#include <algorithm>

namespace xcptask {

int alignmentFillBytes(int entryGranularity) {
    return std::max(kAlignmentFillBytes, entryGranularity - 1);
}

DaqMessageLengths::DaqMessageLengths(const MeasurementPlan& plan, int headerBytes,
                                     int timestampBytes, int fillBytes) {
    for (const PlannedList& list : plan.lists) {
        if (list.daqList < 0 || list.daqList >= kLists) continue;
        auto& odts = bounds_[static_cast<size_t>(list.daqList)];
        for (size_t o = 0; o < list.odts.size() && o < odts.size(); ++o) {
            const int stamp = o == 0 ? timestampBytes : 0;
            const auto shortest = static_cast<uint32_t>(headerBytes + stamp + list.odts[o].bytes);
            odts[o] = Bounds{shortest, shortest + static_cast<uint32_t>(std::max(0, fillBytes))};
            any_ = true;
        }
    }
}

}  // namespace xcptask
