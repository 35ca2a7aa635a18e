#include "tools/outputs/web_publisher.h"

#include "tools/outputs/recorded_value.h"
#include "tools/outputs/value_text.h"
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

// A value as the live table shows it: the store keeps the physical value, from which the raw
// one is worked back for the texts of a STATUS_STRING_REF beside the library's conversion.
std::function<std::string(double)> textOf(const SignalDescriptor& d) {
    const std::optional<DisplayFormat> format = parseDisplayFormat(d.compute.format);
    const std::shared_ptr<const TaskConversion> task = d.compute.task;
    if (!format && !task) return {};
    const bool converted = task && task->kind != TaskConversion::Kind::Library;
    const bool whole = converted ? task->kind == TaskConversion::Kind::TabVerb && task->integerRaw
                                 : d.wholeNumbers;
    return [d, format, task, converted, whole](double physical) {
        std::string_view text;
        // The store keeps no raw value of a table or formula: only a verbal table's is at hand.
        if (task && (!converted || task->kind == TaskConversion::Kind::TabVerb)) {
            const std::string* t = task->text(task->rawOf(physical));
            if (t != nullptr) text = *t;
        }
        return displayText(text, physical, whole, format, valueText(false, 0, physical, whole));
    };
}

std::vector<webview::SignalInfo> signalsOf(const MeasurementPlan& plan) {
    std::vector<webview::SignalInfo> signals;
    for (const SignalDescriptor& d : describeSignals(plan)) {
        signals.push_back({d.name, d.unit, d.daqList, textOf(d)});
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
