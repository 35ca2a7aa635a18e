#include "tools/outputs/signal_rate.h"

namespace xcptask {

void SignalRate::look(uint64_t writes, int64_t sampleTimeNs, int64_t wallNs) {
    lastWallNs_ = wallNs;
    if (writes == 0 || (!looks_.empty() && looks_.back().writes == writes)) return;
    if (!looks_.empty() && sampleTimeNs <= looks_.back().sampleTimeNs) {
        // The sample time went back (the slave restarted its clock): start over.
        looks_.clear();
    }
    looks_.push_back({writes, sampleTimeNs});
    lastChangeWallNs_ = wallNs;
    // Keep one look at least a window back, and nothing older.
    while (looks_.size() > 2 && sampleTimeNs - looks_[1].sampleTimeNs >= windowNs_) {
        looks_.pop_front();
    }
}

std::optional<double> SignalRate::perSecond() const {
    if (!looks_.empty() && lastWallNs_ - lastChangeWallNs_ > 2 * windowNs_) return 0.0;
    if (looks_.size() < 2) return std::nullopt;
    const Look& from = looks_.front();
    const Look& to = looks_.back();
    return static_cast<double>(to.writes - from.writes) * 1e9 /
           static_cast<double>(to.sampleTimeNs - from.sampleTimeNs);
}

}  // namespace xcptask
