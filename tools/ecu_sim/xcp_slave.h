// The XCP slave's command processor: one command packet in, one response or error packet out.
//
// It knows nothing of sockets: the simulator hands it each command packet with the endpoint it
// came from and sends back what it returns. Multi-byte fields of commands and responses follow
// the ECU's byte order (CONNECT reports it).
//
// Sessions: while no master is connected, every command except CONNECT is ignored without an
// answer (the XCP rule). A CONNECT makes its sender the master; commands from any other
// endpoint, CONNECT included, are then refused with ERR_ACCESS_DENIED until DISCONNECT.
// DISCONNECT stops DAQ and frees the DAQ configuration.
//
// Used only by the simulator's service thread (or by a test's own thread).
#ifndef ECUSIM_XCP_SLAVE_H
#define ECUSIM_XCP_SLAVE_H

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/daq_config.h"
#include "tools/ecu_sim/events.h"
#include "tools/ecu_sim/slave_habits.h"

namespace ecusim {

class EcuClock;
class MemoryImage;

// A UDP endpoint: IPv4 address and port, both in host byte order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// MAX_CTO: the longest command or response packet. 255 is the most the CONNECT response's byte
// can report; an UPLOAD answer carries up to 254 bytes.
inline constexpr uint8_t MAX_CTO = 0xFF;
inline constexpr uint8_t PROTOCOL_LAYER_VERSION = 0x01;
inline constexpr uint8_t TRANSPORT_LAYER_VERSION = 0x01;
inline constexpr uint8_t DRIVER_VERSION = 0x10;

struct SlaveConfig {
    ByteOrder byteOrder = ByteOrder::Intel;
    uint16_t maxDto = 1468;
    std::vector<EventChannel> events = makeEventChannels(100'000, true);
    std::string asciiId = "ecu_sim";      // GET_ID type 0
    std::string a2lName = "ecu_sim";      // GET_ID type 1: A2L name without path and extension
    std::string a2lPath = "ecu_sim.a2l";  // GET_ID type 2: with path and extension
    std::string a2lText;                  // GET_ID type 4: the A2L file itself; empty: none
    std::optional<uint8_t> failCommand;   // answer this command with failError ...
    uint8_t failError = 0x31;             // ERR_GENERIC
    uint32_t failTimes = 0;               // ... this many times (0: every time)
    SlaveHabits habits;                   // other slaves' ways (slave_habits.h)
    bool specBenchList = false;           // the FIXED_EVENT_LIST habit follows the spec file
};

class XcpSlave {
public:
    // `memory` and `clock` must outlive the slave; GET_ID's and the event channels' texts are
    // added to the memory's text region here.
    XcpSlave(SlaveConfig config, MemoryImage& memory, EcuClock& clock);

    // The response to one command packet from `from`, or nullopt when the slave stays silent.
    // Starting DAQ while no list runs restarts the ECU clock.
    std::optional<std::vector<uint8_t>> handle(std::span<const uint8_t> command,
                                               const Endpoint& from);

    // Ends the session as DISCONNECT does, without an answer.
    void endSession();

    bool connected() const { return master_.has_value(); }
    std::optional<Endpoint> master() const { return master_; }
    const DaqConfig& daq() const { return daq_; }
    DaqConfig& daq() { return daq_; }
    const SlaveConfig& config() const { return config_; }
    uint64_t refusedCommands() const { return refused_; }

private:
    using Packet = std::vector<uint8_t>;
    using Command = std::span<const uint8_t>;

    Packet dispatch(Command command, const Endpoint& from);
    Packet connect(Command command, const Endpoint& from);
    Packet disconnect();
    Packet getStatus() const;
    Packet getCommModeInfo() const;
    Packet getId(Command command);
    Packet setMta(Command command);
    Packet upload(Command command);
    Packet shortUpload(Command command);
    Packet getDaqClock() const;
    Packet getDaqProcessorInfo() const;
    Packet getDaqResolutionInfo() const;
    Packet getDaqEventInfo(Command command);
    Packet daqCommand(Command command);
    Packet readMemory(uint8_t extension, uint32_t address, uint8_t size);
    Packet result(MaybeError error) const;

    uint16_t get16(const uint8_t* p) const { return getUnsigned<uint16_t>(p, config_.byteOrder); }
    uint32_t get32(const uint8_t* p) const { return getUnsigned<uint32_t>(p, config_.byteOrder); }
    void put16(uint8_t* p, uint16_t v) const { putUnsigned(p, v, config_.byteOrder); }
    void put32(uint8_t* p, uint32_t v) const { putUnsigned(p, v, config_.byteOrder); }

    struct Text {
        uint32_t address;
        uint32_t length;
    };

    SlaveConfig config_;
    MemoryImage& memory_;
    EcuClock& clock_;
    DaqConfig daq_;
    std::optional<Endpoint> master_;
    uint8_t mtaExtension_ = 0;
    uint32_t mtaAddress_ = 0;
    uint32_t failed_ = 0;
    uint64_t refused_ = 0;
    std::vector<Text> idTexts_;     // by GET_ID type 0 to 4 (3, a URL, has none)
    std::vector<Text> eventNames_;  // by event channel number
    mutable std::mt19937 answerRandom_{
        7};  // GET_DAQ_CLOCK's answers with --daq-clock-answer random
};

// An error packet: PID_ERR and the code.
std::vector<uint8_t> errorPacket(uint8_t code);

}  // namespace ecusim

#endif
