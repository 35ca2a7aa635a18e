// The floor of the receive path: the least CPU a master can spend per value of the end-to-end
// benchmark's stream. A bare receiver sets up the same DAQ list on the simulator (one ODT of the
// same 8 signals on event_bench, time-stamped), takes the datagrams with recvmmsg, walks their
// messages and decodes each DAQ packet with the reference loop R into a plain array; no queue, no
// second thread, no host variables.
//
//   receive_floor PORT SECONDS
//
// Prints the figures as "  label: value" lines: measured, DAQ messages, values, DAQ messages lost
// (by CTR), CPU seconds of the whole process and CPU nanoseconds per value.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/reference_decoder.h"
#include "tools/ecu_sim/events.h"
#include "tools/ecu_sim/master_client.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace {

using bench_support::RawKind;
using bench_support::Slot;

// The end-to-end benchmark's ODT.
const char* const kSignals[] = {"counter_u8", "counter_u16", "counter_u32", "counter_u64",
                                "ramp",       "temperature", "pressure",    "sine_f32"};

std::vector<Slot> slotsOfSignals() {
    std::vector<Slot> slots;
    int position = 6;  // PID, DAQ list number, 32-bit timestamp
    for (const char* name : kSignals) {
        const ecusim::SignalInfo& signal = *ecusim::findSignal(name);
        const int size = static_cast<int>(ecusim::a2lTypeSize(signal.type));
        RawKind kind = RawKind::Unsigned;
        if (signal.type == ecusim::A2lType::SWORD) kind = RawKind::Signed;
        if (signal.type == ecusim::A2lType::FLOAT32_IEEE) kind = RawKind::Float32;
        if (signal.type == ecusim::A2lType::FLOAT64_IEEE) kind = RawKind::Float64;
        const bool linear = signal.conversion == ecusim::CONVERSION_PRESSURE;
        // Integer host variables for the integer types, as the task program binds them.
        const bool integer = kind == RawKind::Unsigned || kind == RawKind::Signed;
        slots.push_back(
            {position, size, false, integer, kind, linear ? ecusim::PRESSURE_FACTOR : 1.0,
             linear ? ecusim::PRESSURE_OFFSET : 0.0, signal.lowerLimit, signal.upperLimit});
        position += size;
    }
    return slots;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: receive_floor PORT SECONDS\n");
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
    const double seconds = std::strtod(argv[2], nullptr);
    ecusim::MasterClient master;
    std::string error;
    if (!master.open({0x7F000001, port}, error)) {
        std::fprintf(stderr, "receive_floor: %s\n", error.c_str());
        return 1;
    }
    if (!master.command(ecusim::commands::connect())) {
        std::fprintf(stderr, "receive_floor: no answer to CONNECT\n");
        return 1;
    }
    ecusim::ListPlan list{ecusim::EVENT_BENCH, true, 1, {{}}};
    for (const char* name : kSignals) list.odts[0].push_back(name);
    if (std::string problem = master.startDaq({list}); !problem.empty()) {
        std::fprintf(stderr, "receive_floor: DAQ set-up: %s\n", problem.c_str());
        return 1;
    }

    const std::vector<Slot> slots = slotsOfSignals();
    const std::size_t packetSize = static_cast<std::size_t>(slots.back().position) +
                                   static_cast<std::size_t>(slots.back().size);
    bench_support::ReferenceOutput out{};
    uint64_t messages = 0;
    uint64_t lost = 0;
    uint16_t nextCtr = 0;
    bool first = true;
    uint64_t checksum = 0;
    const auto begin = std::chrono::steady_clock::now();
    master.receiveFor(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)),
                      [&](uint16_t ctr, std::span<const uint8_t> packet) {
                          if (!first) lost += static_cast<uint16_t>(ctr - nextCtr);
                          first = false;
                          nextCtr = static_cast<uint16_t>(ctr + 1);
                          if (packet[0] >= 0xC0 || packet.size() < packetSize) return;
                          bench_support::referenceDecode(slots, packet.data(), out);
                          checksum += static_cast<uint64_t>(out.integers[0]);
                          ++messages;
                      });
    const double measured =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The whole process, set-up included, as for the task program it is compared with.
    const double cpu = cpuSeconds();
    master.command(ecusim::commands::startStopSynch(ecusim::xcp::SYNCH_STOP_ALL));
    master.command(ecusim::commands::plain(ecusim::xcp::CC_DISCONNECT));
    const double values = static_cast<double>(messages) * static_cast<double>(slots.size());
    std::printf("receive floor (recvmmsg + R)\n");
    std::printf("  measured: %.3f s\n", measured);
    std::printf("  DAQ messages: %llu\n", static_cast<unsigned long long>(messages));
    std::printf("  values: %.0f\n", values);
    std::printf("  DAQ messages lost: %llu\n", static_cast<unsigned long long>(lost));
    std::printf("  CPU seconds: %.3f\n", cpu);
    std::printf("  CPU ns per value: %.1f\n", values > 0 ? cpu * 1e9 / values : 0.0);
    std::printf("  checksum: %llu\n", static_cast<unsigned long long>(checksum));
    return 0;
}
