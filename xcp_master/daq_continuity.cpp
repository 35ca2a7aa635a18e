#include "xcp_master/daq_continuity.h"

#include <cmath>

namespace xcptask {
namespace {

constexpr double kStampTurnNs = 4294967296.0;  // 2^32 ns: one turn of the 32-bit timestamp

}  // namespace

void DaqContinuity::setList(int daqList, int odts, uint64_t periodNs) {
    if (daqList < 0 || daqList >= kLists) return;
    List& list = lists_[static_cast<size_t>(daqList)];
    list = List{};
    list.odts = odts;
    list.periodNs = periodNs;
    list.uncertain = periodNs == 0 && odts > 0;
}

void DaqContinuity::nextCycle(List& list, uint32_t stamp, int64_t hostNowNs) {
    const auto rest = static_cast<uint64_t>(list.odts - 1 - list.lastOdt);
    if (!list.cycleKnown || list.periodNs == 0) {
        // Without the previous cycle's timestamp whole cycles in between cannot be told.
        list.missing += rest;
        list.uncertain = true;
    } else {
        // The timestamp turns every 4.3 s; the host clock says how many turns passed.
        const double stampStep =
            static_cast<double>(static_cast<uint32_t>(stamp - list.cycleStamp));
        const double hostStep = static_cast<double>(hostNowNs - list.cycleHostNs);
        double step = stampStep;
        if (hostStep > kStampTurnNs / 2) {
            step += kStampTurnNs * std::max(0.0, std::round((hostStep - stampStep) / kStampTurnNs));
        } else if (stampStep >= kStampTurnNs / 2) {
            step = -1;  // a step back: the sequence said new, the timestamp does not agree
        }
        const double cycles = std::round(step / static_cast<double>(list.periodNs));
        if (cycles < 1) {
            list.uncertain = true;
        } else {
            list.missing +=
                rest + static_cast<uint64_t>(cycles - 1) * static_cast<uint64_t>(list.odts);
        }
    }
    list.cycleKnown = true;
    list.cycleStamp = stamp;
    list.cycleHostNs = hostNowNs;
    list.lastOdt = 0;
}

void DaqContinuity::observe(const uint8_t* packet, std::size_t length, int64_t hostNowNs) {
    if (packet == nullptr || length < 2) return;
    const int odt = packet[0];
    const int daq = packet[1];
    if (daq >= kLists || lists_[static_cast<size_t>(daq)].odts == 0 ||
        odt >= lists_[static_cast<size_t>(daq)].odts || (odt == 0 && length < 6)) {
        ++foreign_;
        return;
    }
    List& list = lists_[static_cast<size_t>(daq)];
    const uint32_t stamp = odt == 0 ? static_cast<uint32_t>(packet[2]) |
                                          (static_cast<uint32_t>(packet[3]) << 8) |
                                          (static_cast<uint32_t>(packet[4]) << 16) |
                                          (static_cast<uint32_t>(packet[5]) << 24)
                                    : 0;
    if (!list.started) {
        list.started = true;
        list.lastOdt = odt;
        list.cycleKnown = odt == 0;
        list.cycleStamp = stamp;
        list.cycleHostNs = hostNowNs;
        return;
    }
    if (odt == 0) {
        nextCycle(list, stamp, hostNowNs);
    } else if (odt > list.lastOdt) {
        list.missing += static_cast<uint64_t>(odt - list.lastOdt - 1);
        list.lastOdt = odt;
    } else {
        // A new cycle whose first ODTs were lost.
        list.missing += static_cast<uint64_t>(list.odts - 1 - list.lastOdt + odt);
        list.uncertain = true;
        list.cycleKnown = false;
        list.lastOdt = odt;
    }
}

std::optional<uint64_t> DaqContinuity::missing() const {
    uint64_t total = 0;
    bool any = false;
    for (const List& list : lists_) {
        if (list.odts == 0) continue;
        if (list.uncertain) return std::nullopt;
        total += list.missing;
        any = true;
    }
    if (!any) return std::nullopt;
    return total;
}

}  // namespace xcptask
