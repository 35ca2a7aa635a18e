#include "tools/ecu_sim/event_scheduler.h"

#include <algorithm>

namespace ecusim {

EventScheduler::EventScheduler(const std::vector<uint64_t>& periodsNs, uint64_t originNs)
    : originNs_(originNs) {
    for (uint64_t period : periodsNs) channels_.push_back({std::max<uint64_t>(period, 1)});
}

uint64_t EventScheduler::alignedAtOrAfter(const Channel& channel, uint64_t nowNs) const {
    if (nowNs <= originNs_) return originNs_;
    const uint64_t cycles = (nowNs - originNs_ + channel.periodNs - 1) / channel.periodNs;
    return originNs_ + cycles * channel.periodNs;
}

void EventScheduler::setPeriod(uint16_t channel, uint64_t periodNs, uint64_t nowNs) {
    Channel& target = channels_.at(channel);
    target.periodNs = std::max<uint64_t>(periodNs, 1);
    if (target.active) target.nextNs = alignedAtOrAfter(target, nowNs);
}

void EventScheduler::setActive(uint16_t channel, bool active, uint64_t nowNs) {
    Channel& target = channels_.at(channel);
    if (active && !target.active) target.nextNs = alignedAtOrAfter(target, nowNs);
    target.active = active;
}

std::optional<EventScheduler::Cycle> EventScheduler::takeDue(uint64_t nowNs) {
    Channel* earliest = nullptr;
    uint16_t number = 0;
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel& channel = channels_[i];
        if (!channel.active || channel.nextNs > nowNs) continue;
        if (earliest == nullptr || channel.nextNs < earliest->nextNs) {
            earliest = &channel;
            number = static_cast<uint16_t>(i);
        }
    }
    if (earliest == nullptr) return std::nullopt;
    if (nowNs - earliest->nextNs > MAX_BACKLOG_NS) {
        // Jump to the last cycle time at or before now.
        const uint64_t behind = (nowNs - earliest->nextNs) / earliest->periodNs;
        skipped_ += behind;
        earliest->nextNs += behind * earliest->periodNs;
    }
    const Cycle cycle{number, earliest->nextNs};
    earliest->nextNs += earliest->periodNs;
    return cycle;
}

std::optional<uint64_t> EventScheduler::nextDue() const {
    std::optional<uint64_t> next;
    for (const Channel& channel : channels_) {
        if (channel.active && (!next || channel.nextNs < *next)) next = channel.nextNs;
    }
    return next;
}

}  // namespace ecusim
