// Walks the XCP-on-Ethernet messages of one received datagram.
//
// Accepts messages that lie wholly inside the datagram, in the order in which they stand. A
// message with LEN 0 carries no PID and is stepped over. The first message whose header or packet
// would run past the end ends the walk: it is dropped, reported through cut(), and nothing behind
// it is looked at. No byte outside [data, data + size) is read.
#ifndef XCP_STACK_STANDIN_MESSAGE_WALK_H
#define XCP_STACK_STANDIN_MESSAGE_WALK_H

#include <cstddef>
#include <cstdint>

namespace xcp_standin_internal {

inline constexpr std::size_t kMessageHeaderSize = 4;  // LEN and CTR, 16 bits each, little-endian

struct Message {
    const uint8_t* start;   // the message's header
    uint16_t counter;       // CTR
    const uint8_t* packet;  // the packet, PID first; LEN >= 1 bytes
    uint16_t length;        // LEN
};

class MessageWalk {
public:
    MessageWalk(const uint8_t* data, std::size_t size) : position(data), end(data + size) {}

    bool next(Message& message) {
        while (static_cast<std::size_t>(end - position) >= kMessageHeaderSize) {
            const uint16_t length = static_cast<uint16_t>(position[0] | (position[1] << 8));
            const uint16_t counter = static_cast<uint16_t>(position[2] | (position[3] << 8));
            const std::size_t available =
                static_cast<std::size_t>(end - position) - kMessageHeaderSize;
            if (length > available) {
                cutMessage = true;
                position = end;
                return false;
            }
            const uint8_t* start = position;
            position += kMessageHeaderSize + length;
            if (length == 0) continue;
            message = Message{start, counter, start + kMessageHeaderSize, length};
            return true;
        }
        // One to three bytes left: a header that was cut.
        if (position != end) cutMessage = true;
        position = end;
        return false;
    }

    bool cut() const { return cutMessage; }

private:
    const uint8_t* position;
    const uint8_t* end;
    bool cutMessage = false;
};

}  // namespace xcp_standin_internal

#endif
