#include "tools/ecu_sim/summary.h"

#include <cstdio>

namespace ecusim {
namespace {

std::string line(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

unsigned long long ull(uint64_t value) { return value; }

}  // namespace

std::string formatSummary(const Summary& s) {
    std::string out = "ecu_sim summary\n";
    out += line("  time: %.3f s, DAQ running %.3f s\n", s.seconds, s.daqSeconds);
    out += line("  datagrams sent: %llu (DAQ datagrams packed %llu, responses %llu)\n",
                ull(s.sent.datagrams), ull(s.sent.daqDatagrams), ull(s.sent.responses));
    out += line("  DAQ messages: %llu (%.0f per second of DAQ), DAQ bytes %llu\n",
                ull(s.sent.daqMessages), s.daqMessagesPerSecond(), ull(s.sent.daqBytes));
    out += line(
        "  commands: %llu (errors answered %llu, refused %llu, ignored %llu), "
        "bad datagrams %llu\n",
        ull(s.commands), ull(s.errorResponses), ull(s.refusedCommands), ull(s.ignoredCommands),
        ull(s.badDatagrams));
    if (s.takeovers != 0) {
        out += line("  sessions taken over from a silent master: %llu\n", ull(s.takeovers));
    }
    out += line("  event cycles: %llu, skipped %llu\n", ull(s.eventCycles), ull(s.skippedCycles));
    out += line(
        "  trouble: dropped %llu, duplicated %llu, reordered %llu, truncated %llu; "
        "send errors %llu\n",
        ull(s.sent.dropped), ull(s.sent.duplicated), ull(s.sent.reordered), ull(s.sent.truncated),
        ull(s.sent.sendErrors));
    for (size_t i = 0; i < s.lists.size(); ++i) {
        if (s.lists[i].samples == 0) continue;
        out += line("  list %zu: %llu samples, %llu messages\n", i, ull(s.lists[i].samples),
                    ull(s.lists[i].messages));
    }
    return out;
}

}  // namespace ecusim
