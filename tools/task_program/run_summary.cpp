#include "tools/task_program/run_summary.h"

#include <cstdio>

#include "tools/task_program/value_recorder.h"

namespace xcptask {

std::string formatSampleTime(const timespec& t) {
    tm local{};
    const time_t seconds = t.tv_sec;
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char zone[16];
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s.%09ld %s", date, static_cast<long>(t.tv_nsec), zone);
    return text;
}

void printSummary(std::ostream& out, const RunSummary& s) {
    const double seconds = s.measuredSeconds > 0 ? s.measuredSeconds : 0.0;
    auto perSecond = [&](uint64_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f",
                      seconds > 0 ? static_cast<double>(n) / seconds : 0.0);
        return std::string(text);
    };
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    out << "summary:\n";
    out << "  measured: " << duration << " s\n";
    out << "  datagrams: " << s.datagrams << " (" << perSecond(s.datagrams) << " per second)\n";
    out << "  frames: " << s.daqMessages << " (DAQ messages, " << perSecond(s.daqMessages)
        << " per second)\n";
    out << "  values: " << s.values << " (" << perSecond(s.values) << " per second)\n";
    for (const ListFigures& list : s.lists) {
        out << "  list " << list.daqList << " " << list.name << ": " << list.values << " values ("
            << perSecond(list.values) << " per second)\n";
    }
    out << "  DAQ messages lost: " << s.lostMessages << " (by CTR; " << s.outOfOrder
        << " out of order, " << s.duplicates << " duplicated, " << s.cutMessages << " cut)\n";
    out << "  implausible CTR values: " << s.implausibleCtr
        << " (jumps that no loss explains, not counted as lost)\n";
    out << "  packets answering no command: " << s.strayPackets << "\n";
    if (s.anySample) {
        char span[32];
        std::snprintf(span, sizeof span, "%.6f",
                      static_cast<double>(toNs(s.lastSample) - toNs(s.firstSample)) / 1e9);
        out << "  sample time span: " << span << " s (" << formatSampleTime(s.firstSample) << " to "
            << formatSampleTime(s.lastSample) << ")\n";
        char deviation[32];
        std::snprintf(deviation, sizeof deviation, "%.3f", s.maxHostClockDeviationMs);
        out << "  sample time lag behind host clock: " << deviation << " ms (largest)\n";
        out << "  sample time steps back: " << s.backwardSampleSteps << "\n";
    } else {
        out << "  sample time span: none (no value arrived)\n";
    }
    out << "  threads left: " << s.threadsLeft << "\n";
    out.flush();
}

}  // namespace xcptask
