#include "xcp_master/measurement_plan.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

namespace xcptask {
namespace {

RawType rawTypeOf(A2lDataType type) {
    // A float16 reaches the decoder widened to a float32.
    if (type == A2lDataType::Float32 || type == A2lDataType::Float16) return RawType::Float32;
    if (type == A2lDataType::Float64) return RawType::Float64;
    return a2lDataTypeIsSigned(type) ? RawType::Signed : RawType::Unsigned;
}

std::string listLabel(const SpecList& list) {
    return "list " + std::to_string(list.index) + " (" + list.name + ")";
}

// The event channel a list's trigger names: an A2L event's name or short name, else its number
// (the way to name an event whose name has blanks).
const A2lEvent* findTrigger(const SpecList& list, const A2lFile& a2l, uint16_t& channel) {
    if (const A2lEvent* event = a2l.findEvent(list.trigger)) {
        channel = event->channel;
        return event;
    }
    unsigned value = 0;
    const char* first = list.trigger.data();
    const char* last = first + list.trigger.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last && value <= 0xFFFF && first != last) {
        channel = static_cast<uint16_t>(value);
        // The channel's event, for its cycle.
        const auto event = std::find_if(a2l.events.begin(), a2l.events.end(),
                                        [&](const A2lEvent& e) { return e.channel == channel; });
        return event != a2l.events.end() ? &*event : nullptr;
    }
    // The list line's words are split at blanks: an event whose name has blanks is named by its
    // channel number.
    std::string hint;
    for (const A2lEvent& event : a2l.events) {
        if (event.name.rfind(list.trigger + " ", 0) == 0) {
            hint = "; the event \"" + event.name +
                   "\" has blanks in its name: name it by its "
                   "channel number, " +
                   std::to_string(event.channel);
            break;
        }
    }
    throw PlanError(listLabel(list) + ": trigger " + list.trigger + " names no event channel of " +
                    a2l.path + hint);
}

// "event_1ms (channel 0)", several joined by " or ".
std::string eventNames(const A2lFile& a2l, const std::vector<uint16_t>& channels) {
    std::string text;
    for (uint16_t channel : channels) {
        if (!text.empty()) text += " or ";
        const auto event = std::find_if(a2l.events.begin(), a2l.events.end(),
                                        [&](const A2lEvent& e) { return e.channel == channel; });
        text += event != a2l.events.end()
                    ? event->name + " (channel " + std::to_string(channel) + ")"
                    : "channel " + std::to_string(channel);
    }
    return text;
}

}  // namespace

int MeasurementPlan::daqListCount() const {
    int count = 0;
    for (const PlannedList& list : lists) count = std::max(count, list.daqList + 1);
    return count;
}

size_t MeasurementPlan::signalCount() const {
    size_t count = 0;
    for (const PlannedList& list : lists) count += list.signals.size();
    return count;
}

int hostKindFor(A2lDataType type, const ComputeMethod& compute) {
    const int size = a2lDataTypeSize(type);
    if (a2lDataTypeIsFloat(type) || size == 0 || size > 4) return kHostKindReal;
    if (!conversionKeepsIntegers(compute)) return kHostKindReal;
    const double a = dataTypeMinimum(type) * compute.factor + compute.offset;
    const double b = dataTypeMaximum(type) * compute.factor + compute.offset;
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    return low >= -2147483648.0 && high <= 2147483647.0 ? kHostKindInteger : kHostKindReal;
}

MeasurementPlan planMeasurement(const std::vector<SpecList>& lists, const A2lFile& a2l) {
    MeasurementPlan plan;
    for (const std::string& warning : a2l.warnings) plan.notes.push_back(warning);
    std::map<std::string, int> measuredIn;
    for (const SpecList& spec : lists) {
        if (spec.variables.empty()) continue;
        if (spec.resource != "DAQ") {
            plan.notes.push_back(listLabel(spec) + " is a " + spec.resource +
                                 " list and is left out: only DAQ lists are measured");
            continue;
        }
        PlannedList list;
        list.daqList = spec.index;
        list.name = spec.name;
        list.trigger = spec.trigger;
        if (const A2lEvent* event = findTrigger(spec, a2l, list.eventChannel)) {
            list.eventPeriodNs = event->periodNs();
        }
        for (size_t k = 0; k < spec.variables.size(); ++k) {
            const std::string& name = spec.variables[k];
            const std::string& a2lName =
                k < spec.a2lNames.size() && !spec.a2lNames[k].empty() ? spec.a2lNames[k] : name;
            auto leaveOut = [&](const std::string& subject, const std::string& why) {
                const bool known = k < spec.variableWhere.size() && !spec.variableWhere[k].empty();
                std::string note = known ? spec.variableWhere[k] + ": " : std::string();
                note.append(listLabel(spec)).append(": ").append(subject).append(" is left out: ");
                plan.notes.push_back(std::move(note.append(why)));
            };
            const std::vector<const A2lMeasurement*> found = a2l.measurementsNamed(a2lName);
            if (found.empty()) {
                leaveOut(name, "no MEASUREMENT of that name in " + a2l.path);
                continue;
            }
            for (const A2lMeasurement* element : found) {
                const A2lMeasurement& m = *element;
                // An element's host variable: the variable's name with what the element adds.
                const std::string hostName = name + m.name.substr(a2lName.size());
                const std::string subject = found.size() == 1 ? name : hostName;
                const auto earlier = measuredIn.find(hostName);
                if (earlier != measuredIn.end()) {
                    leaveOut(subject, "list " + std::to_string(earlier->second) +
                                          " already measures it into the same host variable");
                    continue;
                }
                if (m.dataType == A2lDataType::Unsupported) {
                    leaveOut(subject, "data type " + m.dataTypeKeyword + " cannot be measured");
                    continue;
                }
                if (m.arraySize != 1) {
                    leaveOut(subject, "it is an array of " + std::to_string(m.arraySize) +
                                          " elements, too many to be measured one by one");
                    continue;
                }
                if (!m.ecuAddress) {
                    leaveOut(subject, "it has no ECU_ADDRESS");
                    continue;
                }
                if (m.bitMask && (a2lDataTypeIsFloat(m.dataType) || *m.bitMask == 0)) {
                    leaveOut(subject, a2lDataTypeIsFloat(m.dataType)
                                          ? "a BIT_MASK cannot be applied to a real number"
                                          : "its BIT_MASK 0 leaves no bit of it");
                    continue;
                }
                if (!m.fixedEvents.empty() && std::find(m.fixedEvents.begin(), m.fixedEvents.end(),
                                                        list.eventChannel) == m.fixedEvents.end()) {
                    leaveOut(subject, "the A2L file lets only " + eventNames(a2l, m.fixedEvents) +
                                          " sample it (FIXED_EVENT_LIST), not the list's trigger " +
                                          spec.trigger + " (channel " +
                                          std::to_string(list.eventChannel) + ")");
                    continue;
                }
                PlannedSignal signal;
                signal.name = hostName;
                signal.measurement = m;
                signal.compute = resolveComputeMethod(a2l, m);
                if (!signal.compute.warning.empty()) plan.notes.push_back(signal.compute.warning);
                signal.size = a2lDataTypeSize(m.dataType);
                signal.rawType = rawTypeOf(m.dataType);
                const A2lByteOrder order = m.byteOrder.value_or(a2l.byteOrder);
                signal.byteOrder = order == A2lByteOrder::MsbFirst ? 0 : 1;
                signal.hostKind = hostKindFor(m.dataType, signal.compute);
                measuredIn.emplace(hostName, spec.index);
                list.signals.push_back(std::move(signal));
            }
        }
        if (list.signals.empty()) {
            plan.notes.push_back(listLabel(spec) + " has nothing left to measure");
            continue;
        }
        plan.lists.push_back(std::move(list));
    }
    return plan;
}

void layOutOdts(MeasurementPlan& plan, const PackingLimits& limits) {
    for (PlannedList& list : plan.lists) {
        std::vector<int> sizes;
        std::vector<std::string> names;
        for (const PlannedSignal& s : list.signals) {
            sizes.push_back(s.size);
            names.push_back(s.name);
        }
        try {
            list.odts = packOdts(sizes, names, limits);
        } catch (const PackingError& e) {
            throw PackingError("list " + std::to_string(list.daqList) + " (" + list.name +
                               "): " + e.what());
        }
        for (size_t o = 0; o < list.odts.size(); ++o) {
            const std::vector<int>& members = list.odts[o].signals;
            for (size_t e = 0; e < members.size(); ++e) {
                list.signals[static_cast<size_t>(members[e])].odt = static_cast<int>(o);
                list.signals[static_cast<size_t>(members[e])].entry = static_cast<int>(e);
            }
        }
    }
}

}  // namespace xcptask
