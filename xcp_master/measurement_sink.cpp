#include "xcp_master/measurement_sink.h"

#include <algorithm>
#include <cmath>

namespace xcptask {

std::vector<SignalDescriptor> describeSignals(const MeasurementPlan& plan) {
    std::vector<SignalDescriptor> signals;
    for (const PlannedList& list : plan.lists) {
        for (const PlannedSignal& s : list.signals) {
            SignalDescriptor d;
            d.index = signals.size();
            d.name = s.name;
            d.daqList = list.daqList;
            d.unit = s.compute.unit;
            d.dataType = s.measurement.dataType;
            d.compute = s.compute;
            d.wholeNumbers = hasWholeValues(s.measurement.dataType, s.compute);
            d.hostKind = s.hostKind;
            d.rawIsPhysical =
                d.compute.factor == 0.0 || (d.compute.factor == 1.0 && d.compute.offset == 0.0);
            switch (d.dataType) {
                case A2lDataType::Float16:
                case A2lDataType::Float32:
                case A2lDataType::Float64:
                case A2lDataType::Unsupported:
                    break;
                default:
                    d.rawIsInteger = true;
                    d.rawMinimum = dataTypeMinimum(d.dataType);
                    d.rawMaximum = dataTypeMaximum(d.dataType);
                    break;
            }
            signals.push_back(std::move(d));
        }
    }
    return signals;
}

namespace {

// std::nearbyint in the default rounding mode (to nearest, ties to even), without a call into
// the maths library: below 2^52 adding and taking away 2^52 leaves the nearest whole number,
// and from 2^52 on every double is whole. (A negative value that rounds to zero gives +0.)
double nearestWhole(double x) {
    if (!(std::fabs(x) < 0x1p52)) return x;  // whole already, or not a number
    const double shift = std::copysign(0x1p52, x);
    return (x + shift) - shift;
}

}  // namespace

double rawValueOf(const SignalDescriptor& signal, double physical) {
    const ComputeMethod& c = signal.compute;
    const double raw = signal.rawIsPhysical ? physical : (physical - c.offset) / c.factor;
    if (!signal.rawIsInteger || std::isnan(raw)) return raw;
    return std::clamp(nearestWhole(raw), signal.rawMinimum, signal.rawMaximum);
}

SinkFanOut::SinkFanOut(const MeasurementPlan& plan)
    : signals_(describeSignals(plan)), followers_(signals_.size() + 1), previous_(signals_.size()) {
    for (const SignalDescriptor& s : signals_) byName_.emplace(s.name, s.index);
}

const SignalDescriptor* SinkFanOut::find(const char* name) {
    Follower& guess = followers_[previous_];
    size_t index = guess.index;
    if (guess.name != name || name == nullptr) {
        auto it = byPointer_.find(name);
        if (it == byPointer_.end()) {
            // Bounded even if a host handed a fresh pointer each time.
            if (byPointer_.size() > 4 * signals_.size() + 16) byPointer_.clear();
            size_t found = signals_.size();
            if (name != nullptr) {
                const auto byName = byName_.find(std::string_view(name));
                if (byName != byName_.end()) found = byName->second;
            }
            it = byPointer_.emplace(name, found).first;
        }
        index = it->second;
        guess = {name, index};
    }
    // An unknown name (index == signal count) starts the guesses again.
    previous_ = index;
    return index < signals_.size() ? &signals_[index] : nullptr;
}

void SinkFanOut::observe(const HostWrite& w) {
    const SignalDescriptor* signal = find(w.name);
    const double hostValue = w.isInteger ? static_cast<double>(w.integerValue) : w.realValue;
    double physical = hostValue;
    double raw = signal != nullptr ? rawValueOf(*signal, hostValue) : hostValue;
    std::string_view text;
    if (signal != nullptr && signal->compute.task) {
        const TaskConversion& task = *signal->compute.task;
        if (task.kind != TaskConversion::Kind::Library) {
            // The library passed the raw value on: the host variable holds it as it came.
            raw = hostValue;
            physical = task.physical(raw);
        }
        if (const std::string* t = task.text(task.rawOf(hostValue))) text = *t;
    }
    const MeasuredValue value{signal,   w.name, w.isInteger, w.integerValue, w.realValue,
                              physical, raw,    text,        w.sampleTime};
    for (MeasurementSink* sink : sinks_) sink->take(value);
}

}  // namespace xcptask
