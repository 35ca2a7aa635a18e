#include "tools/ecu_sim/events.h"

namespace ecusim {

std::vector<EventChannel> makeEventChannels(uint64_t benchPeriodNs, bool benchCyclic,
                                            bool declareCycles) {
    return {
        {EVENT_1MS, "event_1ms", "ev1ms", 1'000'000, declareCycles, 0},
        {EVENT_10MS, "event_10ms", "ev10ms", 10'000'000, declareCycles, 0},
        {EVENT_100MS, "event_100ms", "ev100ms", 100'000'000, declareCycles, 0},
        {EVENT_BENCH, "event_bench", "evbench", benchPeriodNs, benchCyclic && declareCycles, 0},
    };
}

TimeCycle timeCycleOf(const EventChannel& channel) {
    if (!channel.cyclic || channel.periodNs == 0) return {0, 0};
    // The coarsest unit that divides the period exactly, so that 10 ms reads as 1 x 10 ms.
    uint64_t unitNs = 1'000'000'000;
    for (int unit = 9; unit >= 0; --unit, unitNs /= 10) {
        if (channel.periodNs % unitNs == 0 && channel.periodNs / unitNs <= 0xFF)
            return {static_cast<uint8_t>(channel.periodNs / unitNs), static_cast<uint8_t>(unit)};
    }
    // No exact fit: the finest unit whose rounded count fits a byte.
    unitNs = 1;
    for (int unit = 0; unit <= 9; ++unit, unitNs *= 10) {
        const uint64_t cycles = (channel.periodNs + unitNs / 2) / unitNs;
        if (cycles <= 0xFF) return {static_cast<uint8_t>(cycles), static_cast<uint8_t>(unit)};
    }
    return {0xFF, 9};
}

}  // namespace ecusim
