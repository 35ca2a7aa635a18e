#include "tools/outputs/web_publisher.h"

#include "xcp_daq/measlink.h"

namespace xcptask {

namespace {

std::vector<webview::ListInfo> listsOf(const MeasurementPlan& plan) {
    std::vector<webview::ListInfo> lists;
    for (const PlannedList& l : plan.lists) {
        lists.push_back({l.daqList, l.name, l.trigger, l.eventPeriodNs});
    }
    return lists;
}

std::vector<webview::SignalInfo> signalsOf(const MeasurementPlan& plan) {
    std::vector<webview::SignalInfo> signals;
    for (const PlannedList& l : plan.lists) {
        for (const PlannedSignal& s : l.signals)
            signals.push_back({s.name, s.compute.unit, l.daqList});
    }
    return signals;
}

}  // namespace

WebPublisher::WebPublisher(const MeasurementPlan& plan, const std::string& slave)
    : view_(slave, listsOf(plan), signalsOf(plan)),
      followers_(view_.signals().size() + 1),
      previous_(view_.signals().size()) {}

bool WebPublisher::start(const std::string& address, std::string& why) {
    std::string host;
    int port = 0;
    if (!webview::parseWebAddress(address, host, port, why)) return false;
    return view_.start(host, port, webview::defaultWebFiles(), why);
}

void WebPublisher::take(const char* name, bool isInteger, int32_t integerValue, double realValue,
                        const timespec& sampleTime) {
    Follower& guess = followers_[previous_];
    size_t index = guess.index;
    if (guess.name != name) {
        auto it = byPointer_.find(name);
        if (it == byPointer_.end()) {
            // Bounded even if a host handed a fresh pointer each time.
            if (byPointer_.size() > 4 * view_.signals().size() + 16) byPointer_.clear();
            it = byPointer_.emplace(name, view_.signalIndex(name)).first;
        }
        index = it->second;
        guess = {name, index};
    }
    // An unknown name (index == signal count) starts the guesses again.
    previous_ = index;
    const int64_t ns = static_cast<int64_t>(sampleTime.tv_sec) * 1'000'000'000 + sampleTime.tv_nsec;
    view_.store().publish(index, ns, isInteger ? integerValue : realValue);
}

void WebPublisher::publish(const LiveFigures& figures, uint64_t refusedAtStart) {
    webview::RunState state;
    state.elapsedSeconds = figures.elapsedSeconds;
    state.datagrams = figures.datagrams;
    state.daqMessages = figures.daqMessages;
    state.values = figures.values;
    state.lostByCtr = figures.lost;
    state.queueBytes = measlink_queue_bytes();
    state.queueLimitBytes = measlink_queue_limit();
    state.framesRefused = measlink_frames_refused() - refusedAtStart;
    clockCorrelationInfo clock{};
    measlink::getClockCorrelationInfo(&clock);
    state.clockCorrelation = clock.enabled && clock.lineInUse;
    state.clockDriftPpm = clock.driftPpm;
    view_.setState(state);
}

std::unique_ptr<WebPublisher> makeWebPublisher(const MeasurementPlan& plan,
                                               const std::string& slave) {
    return std::make_unique<WebPublisher>(plan, slave);
}

}  // namespace xcptask
