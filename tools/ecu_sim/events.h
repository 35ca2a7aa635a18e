// The ECU's event channels: the cycles that trigger DAQ lists.
//
//   0 "event_1ms"    every 1 ms
//   1 "event_10ms"   every 10 ms
//   2 "event_100ms"  every 100 ms
//   3 "event_bench"  every --bench-period-us microseconds (100 by default), or, in rate mode,
//                    as often as --rate DAQ messages per second need (see event_scheduler.h)
#ifndef ECUSIM_EVENTS_H
#define ECUSIM_EVENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ecusim {

inline constexpr uint16_t EVENT_1MS = 0;
inline constexpr uint16_t EVENT_10MS = 1;
inline constexpr uint16_t EVENT_100MS = 2;
inline constexpr uint16_t EVENT_BENCH = 3;

struct EventChannel {
    uint16_t number;
    std::string name;       // the A2L event name, and the trigger name in the spec file
    std::string shortName;  // at most 8 characters (the A2L limit)
    uint64_t periodNs;      // nominal cycle
    bool cyclic;            // false: the cycle is not fixed (rate mode); reported as 0
    uint8_t priority;
};

// With `declareCycles` false no channel declares its cycle (all report 0), as on a slave whose
// events are triggered by something else than a timer; they still fire at their periods.
std::vector<EventChannel> makeEventChannels(uint64_t benchPeriodNs, bool benchCyclic,
                                            bool declareCycles = true);

// EVENT_CHANNEL_TIME_CYCLE and EVENT_CHANNEL_TIME_UNIT (0 = 1 ns, 1 = 10 ns, ... 9 = 1 s) as
// GET_DAQ_EVENT_INFO and the A2L file give them; {0, 0} for a channel that is not cyclic.
struct TimeCycle {
    uint8_t cycle;
    uint8_t unit;
};
TimeCycle timeCycleOf(const EventChannel& channel);

}  // namespace ecusim

#endif
