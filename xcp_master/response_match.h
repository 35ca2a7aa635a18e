// Which packet answers a command.
//
// XCP responses carry no reference to their command: a master pairs them by order. A packet that
// arrives from the slave's address without answering the command in flight (a stray response, an
// event, a packet of a PID the master does not expect) must therefore not be taken as the answer,
// or every later answer is off by one. A packet answers a command when it is an error packet with
// its error code, or a positive response that holds at least the bytes the command's positive
// response defines; anything else is skipped and reported by the caller.
#ifndef XCP_MASTER_RESPONSE_MATCH_H
#define XCP_MASTER_RESPONSE_MATCH_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace xcptask {

enum class ResponseFit {
    Answers,       // a positive response long enough for the command, or an error packet
    NotAResponse,  // no packet, or a PID other than 0xFF and 0xFE (an event, a service request...)
    TooShort,      // a response or error packet that lacks bytes the command's answer has
};

// The bytes of the command's positive response, PID included, that the master reads: 1 for the
// commands whose response is the PID alone.
std::size_t positiveResponseLength(uint8_t command);

ResponseFit fitResponse(uint8_t command, std::span<const uint8_t> packet);

// "FF 00 01 (3 bytes)": the first eight bytes of a packet in hexadecimal, for messages.
std::string describePacket(std::span<const uint8_t> packet);

}  // namespace xcptask

#endif
