#include "tools/task_program/run_summary.h"

#include <cstdio>

#include "tools/outputs/value_recorder.h"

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

namespace {

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "12 ms", "100 ms", "1.5 s".
std::string cycleText(uint64_t ns) {
    if (ns >= 1000000000ULL) return fixed(static_cast<double>(ns) / 1e9, 3) + " s";
    if (ns >= 1000000ULL) return fixed(static_cast<double>(ns) / 1e6, ns % 1000000 ? 3 : 0) + " ms";
    return fixed(static_cast<double>(ns) / 1e3, ns % 1000 ? 3 : 0) + " us";
}

}  // namespace

void printSummary(std::ostream& out, const RunSummary& s) {
    const double measured = s.measuredSeconds > 0 ? s.measuredSeconds : 0.0;
    const double flowed = s.dataSeconds < 0 ? measured : s.dataSeconds;
    // "1234.5 per second", or why there is no rate over a run shorter than the cycle.
    auto rate = [&](uint64_t n, uint64_t cycleNs) {
        if (flowed <= 0) return std::string("no rate: no DAQ data flowed");
        if (cycleNs != 0 && flowed * 1e9 < static_cast<double>(cycleNs)) {
            return "no rate: the run was shorter than one cycle of " + cycleText(cycleNs);
        }
        return fixed(static_cast<double>(n) / flowed, 1) + " per second";
    };
    uint64_t fastestNs = 0;
    for (const ListFigures& list : s.lists) {
        if (list.periodNs != 0 && (fastestNs == 0 || list.periodNs < fastestNs)) {
            fastestNs = list.periodNs;
        }
    }
    out << "summary:\n";
    out << "  measured: " << fixed(measured, 3) << " s\n";
    if (s.dataSeconds == 0 && measured > 0) {
        out << "  data flowed: none (no DAQ data arrived)\n";
    } else if (s.dataSeconds > 0 && s.dataSeconds < measured) {
        out << "  data flowed: " << fixed(flowed, 3)
            << " s (then none until the end; the rates are per second of data)\n";
    }
    out << "  datagrams: " << s.datagrams << " (" << rate(s.datagrams, fastestNs) << ")\n";
    out << "  frames: " << s.daqMessages << " (DAQ messages, " << rate(s.daqMessages, fastestNs)
        << ")\n";
    out << "  values: " << s.values << " (" << rate(s.values, fastestNs) << ")\n";
    for (const ListFigures& list : s.lists) {
        out << "  list " << list.daqList << " " << list.name << ": " << list.values << " values ("
            << rate(list.values, list.periodNs) << ")\n";
    }
    out << "  DAQ messages lost: " << s.lostMessages << " (by CTR; " << s.outOfOrder
        << " out of order, " << s.duplicates << " duplicated, " << s.cutMessages << " cut)\n";
    out << "  malformed DAQ messages: " << s.malformedMessages
        << " (shorter or longer than their ODT, not decoded; counted as lost)\n";
    out << "  implausible CTR values: " << s.implausibleCtr
        << " (jumps that no loss explains, not counted as lost)\n";
    out << "  packets answering no command: " << s.strayPackets << "\n";
    out << "  frames refused: " << s.framesRefused
        << " (by the frame queue's bound, or for lack of memory)\n";
    out << "  frames dropped at stop: " << s.framesDroppedAtStop << " (queued, not decoded)\n";
    if (s.recording) out << "  frames not recorded: " << s.framesNotRecorded << "\n";
    if (s.anySample) {
        char span[32];
        std::snprintf(span, sizeof span, "%.6f",
                      static_cast<double>(toNs(s.lastSample) - toNs(s.firstSample)) / 1e9);
        out << "  sample time span: " << span << " s (" << formatSampleTime(s.firstSample) << " to "
            << formatSampleTime(s.lastSample) << ")\n";
        char lag[32];
        const bool ahead = s.largestHostClockLagMs < 0;
        std::snprintf(lag, sizeof lag, "%.3f",
                      ahead ? -s.largestHostClockLagMs : s.largestHostClockLagMs);
        out << (ahead ? "  sample time ahead of host clock: " : "  sample time behind host clock: ")
            << lag << " ms (largest)\n";
        out << "  sample time steps back: " << s.backwardSampleSteps << "\n";
    } else {
        out << "  sample time span: none (no value arrived)\n";
    }
    if (s.clockSync && !s.clockSyncOn && !s.clockSyncOffReason.empty()) {
        out << "  clock sync: off (" << s.clockSyncOffReason
            << "; the slave's counter stamped the samples from then on)\n";
    } else if (s.clockSync && !s.clockSyncOn) {
        out << "  clock sync: off (the slave's counter alone stamped the samples; see the note)\n";
    } else if (s.clockSync) {
        char figures[160];
        std::snprintf(figures, sizeof figures, "%+.3f", s.clockDriftPpm);
        out << "  clock sync: " << (s.clockSyncInUse ? "in use" : "not in use (too few points)")
            << ", " << s.clockPoints << " points, " << s.clockPointsInFit << " in the fit, "
            << s.clockPointsFailed << " unanswered\n";
        out << "  clock drift: " << figures << " ppm (the slave's clock against the host's)\n";
        std::snprintf(figures, sizeof figures, "%.1f", s.clockSpreadUs);
        out << "  clock point spread: " << figures << " us\n";
        std::snprintf(figures, sizeof figures, "%.1f", s.clockLargestCorrectionUs);
        out << "  clock largest correction: " << figures << " us (slewed in)\n";
        out << "  clock steps: " << s.clockSteps << "\n";
    }
    if (s.mqtt) {
        out << "  MQTT: " << s.mqttValuesPublished << " values published in " << s.mqttMessages
            << " messages, " << s.mqttConnections << " connections\n";
        out << "  MQTT values dropped: " << s.mqttValuesDropped
            << " (the broker absent or too slow; not measurement loss)\n";
    }
    out << "  threads left: " << s.threadsLeft << "\n";
    out.flush();
}

}  // namespace xcptask
