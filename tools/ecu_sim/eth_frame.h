// XCP on Ethernet framing: every message is a 4-byte header, LEN (the packet's length) and CTR
// (the sender's message counter), both least significant byte first, then the packet. A
// datagram holds one or more messages back to back.
#ifndef ECUSIM_ETH_FRAME_H
#define ECUSIM_ETH_FRAME_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace ecusim {

inline constexpr size_t ETH_HEADER_SIZE = 4;

struct EthMessage {
    uint16_t ctr;
    std::span<const uint8_t> packet;
};

// Calls `onMessage(EthMessage)` for each message of `datagram`, in order. Accepts messages with
// LEN from 1 up to the bytes left; stops at the first message whose header or packet would run
// past the end, or whose LEN is 0, and returns false then (true when every byte was used).
template <typename OnMessage>
bool forEachMessage(std::span<const uint8_t> datagram, OnMessage&& onMessage) {
    const uint8_t* position = datagram.data();
    const uint8_t* const end = datagram.data() + datagram.size();
    while (position != end) {
        if (static_cast<size_t>(end - position) < ETH_HEADER_SIZE) return false;
        const size_t length = position[0] | (size_t{position[1]} << 8);
        const auto ctr = static_cast<uint16_t>(position[2] | (position[3] << 8));
        position += ETH_HEADER_SIZE;
        if (length == 0 || static_cast<size_t>(end - position) < length) return false;
        onMessage(EthMessage{ctr, std::span<const uint8_t>(position, length)});
        position += length;
    }
    return true;
}

}  // namespace ecusim

#endif
