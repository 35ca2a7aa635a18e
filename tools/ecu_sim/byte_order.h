// The ECU's byte order and the reading and writing of multi-byte numbers in it.
//
// Everything the slave stores in its memory image and every multi-byte field of a packet (a
// command, a response, a DAQ packet's WORD list number and its timestamp) follows the ECU's byte
// order. Only the XCP-on-Ethernet header does not: LEN and CTR are always least significant byte
// first.
#ifndef ECUSIM_BYTE_ORDER_H
#define ECUSIM_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ecusim {

enum class ByteOrder {
    Intel,     // least significant byte first (A2L MSB_LAST)
    Motorola,  // most significant byte first (A2L MSB_FIRST)
};

template <typename T>
void putUnsigned(uint8_t* out, T value, ByteOrder order) {
    static_assert(std::is_unsigned_v<T>);
    for (size_t i = 0; i < sizeof(T); ++i) {
        const size_t shift = 8 * (order == ByteOrder::Intel ? i : sizeof(T) - 1 - i);
        out[i] = static_cast<uint8_t>(value >> shift);
    }
}

template <typename T>
T getUnsigned(const uint8_t* in, ByteOrder order) {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        const size_t shift = 8 * (order == ByteOrder::Intel ? i : sizeof(T) - 1 - i);
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(in[i]) << shift));
    }
    return value;
}

inline void putLittleEndian16(uint8_t* out, uint16_t value) {
    putUnsigned(out, value, ByteOrder::Intel);
}
inline void putLittleEndian32(uint8_t* out, uint32_t value) {
    putUnsigned(out, value, ByteOrder::Intel);
}
inline uint16_t getLittleEndian16(const uint8_t* in) {
    return getUnsigned<uint16_t>(in, ByteOrder::Intel);
}
inline uint32_t getLittleEndian32(const uint8_t* in) {
    return getUnsigned<uint32_t>(in, ByteOrder::Intel);
}

}  // namespace ecusim

#endif
