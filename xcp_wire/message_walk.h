// The XCP-on-Ethernet message layout, walked with a position and an end.
//
// A datagram holds messages back to back. Each is a 4-byte header, LEN (the packet's length) and
// CTR (the sender's message counter), 16 bits each, least significant byte first, followed by LEN
// packet bytes, PID first.
//
// What the walk accepts: each message, in order, whose header and LEN packet bytes (LEN >= 1)
// lie inside the datagram. Everything else ends the walk of that datagram, in one of three ways:
// - LEN 0: a message without a PID is no message; it and whatever follows it (fill, as a sender
//   that pads its datagrams with zeros writes) are left alone. Not a cut.
// - LEN beyond the datagram's end: that message is cut; it and the rest are dropped.
// - 1 to 3 bytes behind the last whole message: a cut header, dropped.
// So a datagram ends in exactly one way and is cut at most once. Every read is checked against
// the end before it is made: no byte outside [data, data + size) is read.
//
// The library's intake walks every DAQ datagram with it (millions of messages a second): it is
// inline, allocates nothing and calls nothing virtual.
#ifndef XCP_WIRE_MESSAGE_WALK_H
#define XCP_WIRE_MESSAGE_WALK_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace xcp_wire {

// LEN (2) + CTR (2).
inline constexpr std::size_t MESSAGE_HEADER_SIZE = 4;
// LEN is 16 bits wide.
inline constexpr std::size_t MAX_PACKET_SIZE = 0xFFFF;

// The 16-bit field at `at`, least significant byte first, as LEN and CTR are.
constexpr uint16_t read_le16(const uint8_t* at) noexcept {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

struct Message {
    const uint8_t* header;  // the message, LEN first
    const uint8_t* packet;  // its packet, PID first: header + MESSAGE_HEADER_SIZE
    uint16_t length;        // LEN, at least 1
    uint16_t counter;       // CTR

    uint8_t pid() const noexcept { return packet[0]; }
    std::span<const uint8_t> packetBytes() const noexcept { return {packet, length}; }
    // Header and packet.
    std::span<const uint8_t> bytes() const noexcept {
        return {header, MESSAGE_HEADER_SIZE + length};
    }
};

// How the walk of a datagram ended.
enum class Ending : uint8_t {
    Walking,     // not yet: next() has not returned false
    Whole,       // every byte belonged to a whole message (an empty datagram too)
    ZeroLength,  // at a message with LEN 0
    CutMessage,  // at a message whose LEN runs past the end
    CutHeader,   // at 1 to 3 bytes too few for a header
};

class MessageWalk {
public:
    constexpr MessageWalk(const uint8_t* data, std::size_t size) noexcept
        : position_(data), last_(data + size), rest_(data + size) {}
    explicit constexpr MessageWalk(std::span<const uint8_t> datagram) noexcept
        : MessageWalk(datagram.data(), datagram.size()) {}

    // The next message, or false once the walk has ended (and on every call after that).
    constexpr bool next(Message& message) noexcept {
        const auto left = static_cast<std::size_t>(last_ - position_);
        if (left < MESSAGE_HEADER_SIZE) return finish(left);
        const uint16_t length = read_le16(position_);
        if (length == 0) return stop(Ending::ZeroLength);
        if (length > left - MESSAGE_HEADER_SIZE) return stop(Ending::CutMessage);
        message =
            Message{position_, position_ + MESSAGE_HEADER_SIZE, length, read_le16(position_ + 2)};
        position_ += MESSAGE_HEADER_SIZE + length;
        return true;
    }

    constexpr Ending ending() const noexcept { return ending_; }
    // A cut message or a cut header ended the walk.
    constexpr bool cut() const noexcept {
        return ending_ == Ending::CutMessage || ending_ == Ending::CutHeader;
    }
    // Once the walk has ended: the bytes it did not take, from the header at which it stopped to
    // the datagram's end (empty when it ended Whole).
    constexpr std::span<const uint8_t> rest() const noexcept {
        return {rest_, static_cast<std::size_t>(last_ - rest_)};
    }

private:
    constexpr bool stop(Ending why) noexcept {
        ending_ = why;
        rest_ = position_;
        position_ = last_;
        return false;
    }
    constexpr bool finish(std::size_t left) noexcept {
        if (left != 0) return stop(Ending::CutHeader);
        if (ending_ == Ending::Walking) ending_ = Ending::Whole;
        return false;
    }

    const uint8_t* position_;
    const uint8_t* last_;  // one past the datagram's last byte
    const uint8_t* rest_;
    Ending ending_ = Ending::Walking;
};

}  // namespace xcp_wire

#endif
