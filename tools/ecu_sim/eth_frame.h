// XCP on Ethernet framing: every message is a 4-byte header, LEN (the packet's length) and CTR
// (the sender's message counter), both least significant byte first, then the packet. A
// datagram holds one or more messages back to back. The walk is xcp_wire's, the one every part
// of the system uses.
#ifndef ECUSIM_ETH_FRAME_H
#define ECUSIM_ETH_FRAME_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "xcp_wire/message_walk.h"

namespace ecusim {

inline constexpr size_t ETH_HEADER_SIZE = xcp_wire::MESSAGE_HEADER_SIZE;

struct EthMessage {
    uint16_t ctr;
    std::span<const uint8_t> packet;
};

// Calls `onMessage(EthMessage)` for each message of `datagram`, in order. Accepts messages with
// LEN from 1 up to the bytes left; stops at the first message whose header or packet would run
// past the end, or whose LEN is 0, and returns false then (true when every byte was used).
template <typename OnMessage>
bool forEachMessage(std::span<const uint8_t> datagram, OnMessage&& onMessage) {
    xcp_wire::MessageWalk walk(datagram);
    xcp_wire::Message message;
    while (walk.next(message)) onMessage(EthMessage{message.counter, message.packetBytes()});
    return walk.ending() == xcp_wire::Ending::Whole;
}

}  // namespace ecusim

#endif
