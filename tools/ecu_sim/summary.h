// What the simulator sent and received, for the summary it prints when it stops.
#ifndef ECUSIM_SUMMARY_H
#define ECUSIM_SUMMARY_H

#include <array>
#include <cstdint>
#include <string>

#include "tools/ecu_sim/daq_config.h"
#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/transmitter.h"

namespace ecusim {

struct Summary {
    double seconds = 0;     // since the service started
    double daqSeconds = 0;  // while at least one DAQ list ran
    SendCounters sent;
    uint64_t commands = 0;         // command packets received
    uint64_t errorResponses = 0;   // of the responses, error packets (refusals included)
    uint64_t refusedCommands = 0;  // from an endpoint other than the connected master
    uint64_t takeovers = 0;        // sessions a CONNECT took over from a silent master
    uint64_t ignoredCommands = 0;  // before CONNECT: not answered
    uint64_t badDatagrams = 0;     // command datagrams with a cut or empty message
    uint64_t skippedCycles = 0;    // event cycles skipped to catch up with the clock
    uint64_t eventCycles = 0;      // event cycles run
    std::array<ListCounters, MAX_DAQ_LISTS> lists{};  // by DAQ list number, over all sessions

    double daqMessagesPerSecond() const {
        return daqSeconds > 0 ? static_cast<double>(sent.daqMessages) / daqSeconds : 0;
    }
};

// Several lines, each ending with a line feed; the first is "ecu_sim summary".
std::string formatSummary(const Summary& summary);

}  // namespace ecusim

#endif
