// The ECU simulator: an XCP-on-UDP slave with a memory image of signals and event channels that
// trigger DAQ, run on one service thread.
//
// Tests start it in-process (port 0, then port()), the ecu_sim program from its command line.
// start() binds the socket, writes the A2L and spec files when asked (with the bound port), and
// then starts the service thread; stop() ends and joins it. The service thread alone touches
// the socket, the slave, the memory image and the ECU clock; other threads see only the stop
// flag and the published summary.
#ifndef ECUSIM_SIMULATOR_H
#define ECUSIM_SIMULATOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/ecu_clock.h"
#include "tools/ecu_sim/served_a2l.h"
#include "tools/ecu_sim/slave_habits.h"
#include "tools/ecu_sim/summary.h"
#include "tools/ecu_sim/trouble.h"
#include "tools/ecu_sim/xcp_slave.h"

namespace ecusim {

// The defaults fit one XCP message into one Ethernet frame: 1500 bytes MTU - 20 IPv4 header -
// 8 UDP header = 1472 bytes of datagram; less the 4-byte XCP-on-Ethernet header, 1468 bytes of
// DTO.
inline constexpr size_t DEFAULT_DATAGRAM_SIZE = 1472;
inline constexpr size_t MAX_DATAGRAM_SIZE = 65507;  // 65535 - 20 IPv4 header - 8 UDP header
inline constexpr uint16_t DEFAULT_PORT = 5555;

struct SimulatorOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = DEFAULT_PORT;  // 0: any free port
    bool allowNonLoopback = false;
    ByteOrder byteOrder = ByteOrder::Intel;

    // An A2L file served instead of the simulator's own (served_a2l.h): its measurements get
    // content, its events trigger DAQ and GET_ID type 4 gives it. Excludes a2lFile and specFile.
    std::string serveA2lFile;
    std::string a2lFile;   // written before serving when not empty
    std::string specFile;  // written before serving when not empty; needs a2lFile
    std::string taskName = "xcpdaq";
    bool specBenchList = false;  // the spec file's first list on event_bench
    bool a2lShapes = false;      // the A2L file describes the shape region (shape_region.h)

    double durationSeconds = 0;  // 0: until stop()
    uint16_t maxDto = 0;         // 0: datagramSize - 4
    size_t datagramSize = DEFAULT_DATAGRAM_SIZE;
    size_t packMessages = 0;  // most messages per DAQ datagram; 0: as many as fit

    TroubleOptions trouble;
    uint32_t timestampStart = 0;  // ECU time at the start and at each DAQ start from idle
    uint32_t responseDelayMs = 0;
    // Each response waits a further 0 to this many ms (uniform), drawn anew for each command,
    // split at random around the handling of the command (GET_DAQ_CLOCK reads the clock there).
    double responseJitterMs = 0.0;
    ClockDrift clockDrift;  // the ECU clock against the host's (ecu_clock.h)
    std::string truthFile;  // written while serving when not empty (truth_file.h)
    std::optional<uint8_t> failCommand;
    uint8_t failError = 0x31;  // ERR_GENERIC
    uint32_t failTimes = 0;    // 0: every time

    uint64_t rate = 0;  // DAQ messages per second on event_bench; 0: its fixed period
    uint64_t benchPeriodUs = 100;
    bool eventsWithoutCycle = false;   // no event channel declares its cycle (events.h)
    double sessionTimeoutSeconds = 0;  // end a silent master's session; 0: never
    SlaveHabits habits;                // other slaves' ways (slave_habits.h)
    // A CONNECT from another endpoint takes over the session of a master that has sent no
    // command for this long (a master killed without DISCONNECT); 0: never.
    double takeoverSeconds = 3;
};

// Checks the options and fills in what follows from others (maxDto); returns the problem, or
// an empty text when they are fine.
std::string validateOptions(SimulatorOptions& options);

class Simulator {
public:
    explicit Simulator(SimulatorOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Returns false with the reason in `error` when the options are wrong, the socket cannot
    // be bound or a file cannot be written; nothing runs then.
    bool start(std::string& error);
    // Ends the service thread (within about 10 ms) and joins it; idempotent.
    void stop();

    // The bound port and address; valid after a successful start().
    uint16_t port() const { return local_.port; }
    const std::string& address() const { return options_.bindAddress; }
    // True once the service thread has ended on its own (--duration).
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // What has been sent and received so far; the final figures after stop().
    Summary summary() const;
    const SimulatorOptions& options() const { return options_; }
    // With --serve-a2l: the measurements that got no content, one line each.
    const std::vector<std::string>& servedNotes() const { return servedNotes_; }

private:
    class Service;

    SimulatorOptions options_;
    std::vector<std::string> servedNotes_;
    Endpoint local_;
    std::unique_ptr<Service> service_;
    std::thread thread_;
    // release on store by stop(): the service's pass loads it with acquire; nothing else is
    // published through it.
    std::atomic<bool> stopRequested_{false};
    // release by the service thread as its last act; finished() may then read the summary.
    std::atomic<bool> finished_{false};
    mutable std::mutex summaryMutex_;  // guards summary_, written by the service thread
    Summary summary_;
};

}  // namespace ecusim

#endif
