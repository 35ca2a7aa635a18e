// When the event channels fire, on the ECU clock.
//
// Channel c fires at ECU times origin + k * period(c), k = 0, 1, 2 ..., where origin is the
// clock's start value; a channel fires only while a running list uses it, from the first such
// time at or after the moment it became active. Cycles that fall due are taken earliest first
// (lower channel first at equal times), each with its scheduled time, so a DAQ sample carries
// the time of its cycle even when it is built a little late. Cycles that lag the clock by more
// than MAX_BACKLOG_NS are skipped and counted, so that an overloaded simulator catches up
// instead of falling further behind.
//
// Used only by the simulator's service thread.
#ifndef ECUSIM_EVENT_SCHEDULER_H
#define ECUSIM_EVENT_SCHEDULER_H

#include <cstdint>
#include <optional>
#include <vector>

namespace ecusim {

inline constexpr uint64_t MAX_BACKLOG_NS = 1'000'000'000;

class EventScheduler {
public:
    EventScheduler(const std::vector<uint64_t>& periodsNs, uint64_t originNs);

    // Sets a channel's period (nanoseconds, at least 1); an active channel is aligned anew.
    void setPeriod(uint16_t channel, uint64_t periodNs, uint64_t nowNs);
    // Activates or deactivates a channel; an activated one fires next at the first cycle time
    // at or after now.
    void setActive(uint16_t channel, bool active, uint64_t nowNs);
    bool isActive(uint16_t channel) const { return channels_[channel].active; }
    uint64_t period(uint16_t channel) const { return channels_[channel].periodNs; }

    struct Cycle {
        uint16_t channel;
        uint64_t t;
    };
    // The earliest cycle due at or before now, which counts as taken; nullopt when none is due.
    std::optional<Cycle> takeDue(uint64_t nowNs);
    // When the next cycle of an active channel falls due; nullopt when no channel is active.
    std::optional<uint64_t> nextDue() const;
    uint64_t skippedCycles() const { return skipped_; }

private:
    struct Channel {
        uint64_t periodNs;
        bool active = false;
        uint64_t nextNs = 0;
    };
    uint64_t alignedAtOrAfter(const Channel& channel, uint64_t nowNs) const;

    std::vector<Channel> channels_;
    uint64_t originNs_;
    uint64_t skipped_ = 0;
};

}  // namespace ecusim

#endif
