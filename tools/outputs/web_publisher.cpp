#include "tools/outputs/web_publisher.h"

#include "tools/outputs/recorded_value.h"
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
    : view_(slave, listsOf(plan), signalsOf(plan)) {}

bool WebPublisher::start(const std::string& address, const std::vector<std::string>& hostNames,
                         std::string& why) {
    std::string host;
    int port = 0;
    if (!webview::parseWebAddress(address, host, port, why)) return false;
    for (const std::string& name : hostNames) view_.allowHost(name);
    return view_.start(host, port, webview::defaultWebFiles(), why);
}

void WebPublisher::take(const MeasuredValue& v) {
    // A variable outside the plan has the index one past the signals, which the store ignores.
    const size_t index = v.signal != nullptr ? v.signal->index : view_.signals().size();
    view_.store().publish(index, toNs(v.sampleTime), v.physical);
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
