#include "tools/task_program/plan_check.h"

#include <algorithm>
#include <cstdio>

namespace xcptask {
namespace {

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string conversionOf(const A2lFile& a2l, const A2lMeasurement& m) {
    if (m.conversion == "NO_COMPU_METHOD") return "IDENTICAL";
    const auto found = a2l.compuMethods.find(m.conversion);
    if (found == a2l.compuMethods.end()) return "? (" + m.conversion + " not found)";
    return found->second.typeKeyword + " (" + m.conversion + ")";
}

std::string unitOf(const A2lFile& a2l, const A2lMeasurement& m) {
    if (!m.physUnit.empty()) return m.physUnit;
    const auto found = a2l.compuMethods.find(m.conversion);
    return found != a2l.compuMethods.end() ? found->second.unit : std::string();
}

std::string periodText(uint64_t ns) {
    if (ns == 0) return "not cyclic";
    if (ns % 1'000'000'000 == 0) return "every " + std::to_string(ns / 1'000'000'000) + " s";
    if (ns % 1'000'000 == 0) return "every " + std::to_string(ns / 1'000'000) + " ms";
    if (ns % 1'000 == 0) return "every " + std::to_string(ns / 1'000) + " us";
    return "every " + std::to_string(ns) + " ns";
}

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

bool leavesSomethingOut(const std::string& message) {
    return message.find(" is left out") != std::string::npos ||
           message.find("not measured") != std::string::npos ||
           message.find(" is not read") != std::string::npos;
}

void writePlanReport(std::ostream& out, const MeasurementPlan& plan, const A2lFile& a2l,
                     const PlanReport& report) {
    out << "plan of " << report.specFile << " with " << report.a2lFile
        << " (checked without a slave)\n";
    if (report.layout) {
        out << "MAX_DTO " << report.layout->limits.maxDto << " from " << report.layout->source
            << "\n";
    } else {
        out << "no MAX_DTO (neither the A2L file's IF_DATA XCP nor --max-dto gives one): the ODT "
               "layout is not shown\n";
    }
    for (const PlannedList& list : plan.lists) {
        const auto event =
            std::find_if(a2l.events.begin(), a2l.events.end(),
                         [&](const A2lEvent& e) { return e.channel == list.eventChannel; });
        out << "\nlist " << list.daqList << " (" << list.name << "): trigger " << list.trigger
            << ", event channel " << list.eventChannel;
        if (event != a2l.events.end()) out << " (" << event->name << ")";
        out << ", " << periodText(list.eventPeriodNs) << "\n";
        size_t nameWidth = 4;
        size_t typeWidth = 4;
        size_t conversionWidth = 10;
        size_t unitWidth = 4;
        for (const PlannedSignal& s : list.signals) {
            nameWidth = std::max(nameWidth, s.name.size());
            typeWidth = std::max(typeWidth, s.measurement.dataTypeKeyword.size());
            conversionWidth = std::max(conversionWidth, conversionOf(a2l, s.measurement).size());
            unitWidth = std::max(unitWidth, unitOf(a2l, s.measurement).size());
        }
        out << "  " << padded("name", nameWidth) << "  " << padded("type", typeWidth) << "  "
            << padded("conversion", conversionWidth) << "  " << padded("unit", unitWidth)
            << "  address\n";
        for (const PlannedSignal& s : list.signals) {
            const A2lMeasurement& m = s.measurement;
            const std::string unit = unitOf(a2l, m);
            out << "  " << padded(s.name, nameWidth) << "  " << padded(m.dataTypeKeyword, typeWidth)
                << "  " << padded(conversionOf(a2l, m), conversionWidth) << "  "
                << padded(unit.empty() ? "-" : unit, unitWidth) << "  "
                << hex32(m.ecuAddress.value_or(0));
            if (m.addressExtension != 0) out << " extension " << unsigned{m.addressExtension};
            out << "\n";
        }
        if (!report.layout) continue;
        for (size_t o = 0; o < list.odts.size(); ++o) {
            const PackedOdt& odt = list.odts[o];
            out << "  ODT " << o << ": " << odt.signals.size() << " entries, " << odt.bytes
                << " bytes:";
            for (int index : odt.signals) {
                out << " " << list.signals[static_cast<size_t>(index)].name;
            }
            out << "\n";
        }
    }
    if (!report.leftOut.empty()) {
        out << "\nleft out:\n";
        for (const std::string& line : report.leftOut) out << "  " << line << "\n";
    }
    if (!report.notes.empty()) {
        out << "\nnotes:\n";
        for (const std::string& line : report.notes) out << "  " << line << "\n";
    }
    out << "\n"
        << plan.signalCount() << " signal" << (plan.signalCount() == 1 ? "" : "s") << " in "
        << plan.lists.size() << " list" << (plan.lists.size() == 1 ? "" : "s") << " measurable; "
        << report.leftOut.size() << " left out\n";
}

}  // namespace xcptask
