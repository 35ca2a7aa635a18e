// Packet identifiers (PID, a packet's first byte) of the XCP protocol layer.
//
// From slave to master: RES 0xFF (positive response), ERR 0xFE (negative response), EV 0xFD
// (event), SERV 0xFC (service request) and DAQ 0x00 to 0xFB (data acquisition; with a relative
// identification field the PID is the ODT's number within its list, with an absolute one an ODT
// number of all lists together). From master to slave: commands 0xC0 to 0xFF (the command code)
// and STIM 0x00 to 0xBF.
//
// The library (its intake and decoder, and the transport's response count) takes only PIDs 0x00
// to 0xBF as DAQ packets (ODT numbers 0 to 191 within a list) and the rest as responses. A slave
// with absolute ODT numbers sends DAQ PIDs up to 0xFB: the stack stand-in routes every DAQ PID as
// DAQ data, and the master's rewriter turns absolute numbers into the ODT's number within its
// list, so that the library's border holds.
#ifndef XCP_WIRE_PACKET_IDS_H
#define XCP_WIRE_PACKET_IDS_H

#include <cstdint>

namespace xcp_wire {

inline constexpr uint8_t PID_RES = 0xFF;
inline constexpr uint8_t PID_ERR = 0xFE;
inline constexpr uint8_t PID_EV = 0xFD;
inline constexpr uint8_t PID_SERV = 0xFC;
// The protocol's last DAQ PID: everything below SERV.
inline constexpr uint8_t LAST_DAQ_PID = 0xFB;
// The lowest command code; below it, a master's packets are STIM.
inline constexpr uint8_t FIRST_COMMAND_CODE = 0xC0;
// The measurement side's last DAQ PID (see above): the PIDs a master's STIM packets may take.
inline constexpr uint8_t LAST_MEASURED_DAQ_PID = FIRST_COMMAND_CODE - 1;

// What a packet from the slave is, by its PID.
enum class PacketClass : uint8_t { Daq, Serv, Ev, Err, Res };

constexpr PacketClass classify(uint8_t pid) noexcept {
    switch (pid) {
        case PID_RES:
            return PacketClass::Res;
        case PID_ERR:
            return PacketClass::Err;
        case PID_EV:
            return PacketClass::Ev;
        case PID_SERV:
            return PacketClass::Serv;
        default:
            return PacketClass::Daq;
    }
}

// A DAQ packet by the protocol (0x00 to 0xFB).
constexpr bool is_daq(uint8_t pid) noexcept { return pid <= LAST_DAQ_PID; }
// A DAQ packet for the measurement side (0x00 to 0xBF).
constexpr bool is_measured_daq(uint8_t pid) noexcept { return pid <= LAST_MEASURED_DAQ_PID; }
// The answer to a command: RES or ERR.
constexpr bool is_command_answer(uint8_t pid) noexcept { return pid == PID_RES || pid == PID_ERR; }
// A packet from the master that is a command rather than STIM.
constexpr bool is_command(uint8_t firstByte) noexcept { return firstByte >= FIRST_COMMAND_CODE; }

}  // namespace xcp_wire

#endif
