#include "tools/task_program/live_display.h"

#include <algorithm>

#include "host/standin/tovrix_standin.h"
#include "tools/task_program/run_summary.h"

namespace xcptask {

LiveDisplay::LiveDisplay(const MeasurementPlan& plan, Mode mode, std::FILE* out)
    : mode_(mode), out_(out) {
    for (const PlannedList& list : plan.lists) {
        for (const PlannedSignal& s : list.signals) {
            rows_.push_back(Row{s.name, list.daqList, s.compute.unit});
        }
    }
}

std::chrono::milliseconds LiveDisplay::interval() const {
    return mode_ == Mode::Table ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
}

void LiveDisplay::update(const LiveFigures& figures) {
    if (mode_ == Mode::None) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < interval()) return;
    const double dt = drawn_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
    last_ = now;
    if (mode_ == Mode::Table) {
        drawTable(figures, dt);
    } else {
        drawLine(figures);
    }
    drawn_ = true;
}

void LiveDisplay::drawTable(const LiveFigures& f, double dt) {
    size_t width = 6;
    for (const Row& row : rows_) width = std::max(width, row.name.size());
    // Home and clear to the end of the screen: the table is redrawn in place.
    std::fprintf(out_, "\x1b[H\x1b[J");
    std::fprintf(
        out_, "xcp_task  %.1f s  datagrams %llu  DAQ messages %llu  values %llu  lost %llu\n\n",
        f.elapsedSeconds, static_cast<unsigned long long>(f.datagrams),
        static_cast<unsigned long long>(f.daqMessages), static_cast<unsigned long long>(f.values),
        static_cast<unsigned long long>(f.lost));
    std::fprintf(out_, "%-*s %4s %18s %-8s %-29s %10s\n", static_cast<int>(width), "signal", "list",
                 "value", "unit", "sample time", "rate/s");
    for (Row& row : rows_) {
        const tovrix_standin::VariableState v = tovrix_standin::read_variable(row.name);
        if (dt > 0) row.rate = static_cast<double>(v.writes - row.lastWrites) / dt;
        row.lastWrites = v.writes;
        char value[32];
        if (v.writes == 0) {
            std::snprintf(value, sizeof value, "-");
        } else if (v.kind == 2) {
            std::snprintf(value, sizeof value, "%d", v.integerValue);
        } else {
            std::snprintf(value, sizeof value, "%.10g", v.realValue);
        }
        const std::string when =
            v.writes == 0 ? "-" : formatSampleTime(v.sampleTime).substr(11, 15);
        std::fprintf(out_, "%-*s %4d %18s %-8s %-29s %10.1f\n", static_cast<int>(width),
                     row.name.c_str(), row.daqList, value, row.unit.c_str(), when.c_str(),
                     row.rate);
    }
    std::fflush(out_);
}

void LiveDisplay::drawLine(const LiveFigures& f) {
    std::fprintf(out_, "%.1f s: datagrams %llu, DAQ messages %llu, values %llu, lost %llu\n",
                 f.elapsedSeconds, static_cast<unsigned long long>(f.datagrams),
                 static_cast<unsigned long long>(f.daqMessages),
                 static_cast<unsigned long long>(f.values),
                 static_cast<unsigned long long>(f.lost));
    std::fflush(out_);
}

void LiveDisplay::finish() {
    if (mode_ == Mode::Table && drawn_) std::fprintf(out_, "\n");
    std::fflush(out_);
}

}  // namespace xcptask
