// Which packet answers a command.
//
// XCP responses carry no reference to their command: a master pairs them by order. A packet that
// arrives from the slave's address without answering the command in flight (a stray response, an
// event, a packet of a PID the master does not expect) must therefore not be taken as the answer,
// or every later answer is off by one. A packet answers a command when it is an error packet with
// an error code the protocol defines, or a positive response that holds at least the bytes the
// command's positive response defines; anything else is skipped and reported by the caller. Its
// CTR must follow the slave's sequence as well (answerFollows), where the stack tells it: a
// repeated answer repeats its CTR, and a stray one is numbered off the slave's sequence.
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
    UnknownError,  // an error packet whose code the protocol does not define: junk
};

// The bytes of the command's positive response, PID included, that the master reads: 1 for the
// commands whose response is the PID alone.
std::size_t positiveResponseLength(uint8_t command);

ResponseFit fitResponse(uint8_t command, std::span<const uint8_t> packet);

// Whether an answer numbered `ctr` can follow `after`, the highest counter the slave had sent
// before the command went out (its last answer, or a later DAQ message), `sinceNs` nanoseconds
// ago, from a slave that sends `messagesPerSecond` (0: only answers; infinite: no bound): ahead
// of it, by no more than kAnswerSlack and twice what it sends in that time and a quarter second
// more.
inline constexpr int64_t kAnswerSlack = 256;
bool answerFollows(uint16_t ctr, uint16_t after, int64_t sinceNs, double messagesPerSecond);

// "FF 00 01 (3 bytes)": the first eight bytes of a packet in hexadecimal, for messages.
std::string describePacket(std::span<const uint8_t> packet);

}  // namespace xcptask

#endif
