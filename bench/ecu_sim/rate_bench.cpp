// Rate mode of the ECU simulator: how many DAQ messages per second it sends when asked for a
// rate, and how many a master on the same host receives.
//
//   ecu_sim_rate_bench [rate] [seconds] [odts] [signal,signal,...]
//
// The simulator runs in-process on 127.0.0.1; the master sets up one time-stamped list on
// event_bench with `odts` ODTs of the signals given (default counter_u32,counter_u16: 12 bytes of
// packet, 16 with the message header), receives for `seconds`, and checks that CTR never skips.
// The end-to-end benchmark's ODT is counter_u8,counter_u16,counter_u32,counter_u64,ramp,
// temperature,pressure,sine_f32 (31 bytes of packet).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/ecu_sim/events.h"
#include "tools/ecu_sim/master_client.h"
#include "tools/ecu_sim/simulator.h"
#include "tools/ecu_sim/xcp_codes.h"

int main(int argc, char** argv) {
    const uint64_t rate = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;
    const int odts = argc > 3 ? std::atoi(argv[3]) : 1;
    std::vector<std::string> signals;
    const std::string names = argc > 4 ? argv[4] : "counter_u32,counter_u16";
    for (size_t from = 0; from <= names.size();) {
        const size_t comma = std::min(names.find(',', from), names.size());
        if (comma > from) signals.push_back(names.substr(from, comma - from));
        from = comma + 1;
    }

    ecusim::SimulatorOptions options;
    options.port = 0;
    options.rate = rate;
    ecusim::Simulator simulator(options);
    std::string error;
    if (!simulator.start(error)) {
        std::fprintf(stderr, "start: %s\n", error.c_str());
        return 1;
    }
    ecusim::MasterClient master;
    if (!master.open({0x7F000001, simulator.port()}, error)) {
        std::fprintf(stderr, "master: %s\n", error.c_str());
        return 1;
    }
    if (!master.command(ecusim::commands::connect())) {
        std::fprintf(stderr, "no answer to CONNECT\n");
        return 1;
    }
    ecusim::ListPlan list{ecusim::EVENT_BENCH, true, 1, {}};
    for (int i = 0; i < odts; ++i) list.odts.push_back(signals);
    if (std::string problem = master.startDaq({list}); !problem.empty()) {
        std::fprintf(stderr, "DAQ set-up: %s\n", problem.c_str());
        return 1;
    }

    uint64_t received = 0;
    uint64_t gaps = 0;
    uint16_t nextCtr = 0;
    bool first = true;
    const auto begin = std::chrono::steady_clock::now();
    const size_t datagrams =
        master.receiveFor(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)),
                          [&](uint16_t ctr, std::span<const uint8_t> packet) {
                              if (!first && ctr != nextCtr) ++gaps;
                              first = false;
                              nextCtr = static_cast<uint16_t>(ctr + 1);
                              if (packet[0] < ecusim::xcp::PID_SERV) ++received;
                          });
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    master.command(ecusim::commands::startStopSynch(ecusim::xcp::SYNCH_STOP_ALL));
    simulator.stop();
    const ecusim::Summary summary = simulator.summary();

    std::printf("asked rate            %llu DAQ messages/s (%d ODT%s per cycle)\n",
                static_cast<unsigned long long>(rate), odts, odts == 1 ? "" : "s");
    std::printf(
        "simulator sent        %llu DAQ messages in %llu datagrams, %.0f messages/s of DAQ\n",
        static_cast<unsigned long long>(summary.sent.daqMessages),
        static_cast<unsigned long long>(summary.sent.daqDatagrams), summary.daqMessagesPerSecond());
    std::printf("master received       %llu DAQ messages in %zu datagrams, %.0f messages/s\n",
                static_cast<unsigned long long>(received), datagrams,
                static_cast<double>(received) / elapsed);
    std::printf(
        "CTR gaps at master    %llu; cycles skipped by the simulator %llu; send errors %llu\n",
        static_cast<unsigned long long>(gaps),
        static_cast<unsigned long long>(summary.skippedCycles),
        static_cast<unsigned long long>(summary.sent.sendErrors));
    return 0;
}
