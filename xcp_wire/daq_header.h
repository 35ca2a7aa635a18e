// The header of a DAQ packet: the identification field in front of the ODT's values, and the
// timestamp behind it in the first ODT of a time-stamped DAQ list.
//
// Identification field types (GET_DAQ_PROCESSOR_INFO's DAQ_KEY_BYTE, bits 6-7):
//   absolute ODT number                          PID                       1 byte
//   relative ODT number, absolute DAQ list BYTE  PID, list                 2 bytes
//   relative ODT number, absolute DAQ list WORD  PID, list (2)             3 bytes
//   the same, the WORD aligned                   PID, fill, list (2)       4 bytes
// The WORD list number and the timestamp are in the slave's byte order (CONNECT's
// COMM_MODE_BASIC bit 0). GET_DAQ_RESOLUTION_INFO's TIMESTAMP_MODE gives the timestamp's size in
// bits 0-2 (0: none, 1, 2 or 4 bytes), TIMESTAMP_FIXED in bit 3 and the unit in bits 4-7;
// TIMESTAMP_TICKS is the number of units per tick.
//
// The library's decoder reads one layout only: relative ODT number and BYTE list number, and a
// 4-byte timestamp of 1 ns least significant byte first.
#ifndef XCP_WIRE_DAQ_HEADER_H
#define XCP_WIRE_DAQ_HEADER_H

#include <cstddef>
#include <cstdint>

namespace xcp_wire {

enum class IdentificationField : uint8_t {
    AbsoluteOdt = 0,
    RelativeOdtAbsoluteDaqByte = 1,  // byte 0 the ODT within its list, byte 1 the list
    RelativeOdtAbsoluteDaqWord = 2,
    RelativeOdtAbsoluteDaqWordAligned = 3,
};

inline constexpr unsigned DAQ_KEY_IDENTIFICATION_FIELD_SHIFT = 6;

constexpr IdentificationField identification_field_of_key_byte(uint8_t keyByte) noexcept {
    return static_cast<IdentificationField>(keyByte >> DAQ_KEY_IDENTIFICATION_FIELD_SHIFT);
}
// DAQ_KEY_BYTE's bits 6-7 for `field`.
constexpr uint8_t key_byte_bits(IdentificationField field) noexcept {
    return static_cast<uint8_t>(static_cast<unsigned>(field) << DAQ_KEY_IDENTIFICATION_FIELD_SHIFT);
}

// Bytes of the identification field: 1, 2, 3 or 4.
constexpr std::size_t identification_field_size(IdentificationField field) noexcept {
    switch (field) {
        case IdentificationField::AbsoluteOdt:
            return 1;
        case IdentificationField::RelativeOdtAbsoluteDaqByte:
            return 2;
        case IdentificationField::RelativeOdtAbsoluteDaqWord:
            return 3;
        case IdentificationField::RelativeOdtAbsoluteDaqWordAligned:
            return 4;
    }
    return 2;
}

// TIMESTAMP_MODE: size in bits 0-2, unit in bits 4-7.
inline constexpr uint8_t TIMESTAMP_MODE_SIZE_MASK = 0x07;
inline constexpr uint8_t TIMESTAMP_MODE_FIXED = 0x08;
inline constexpr unsigned TIMESTAMP_MODE_UNIT_SHIFT = 4;
inline constexpr uint8_t TIMESTAMP_SIZE_NONE = 0;
inline constexpr uint8_t TIMESTAMP_SIZE_BYTE = 1;
inline constexpr uint8_t TIMESTAMP_SIZE_WORD = 2;
inline constexpr uint8_t TIMESTAMP_SIZE_DWORD = 4;
// Unit codes 0 to 9 are 1 ns to 1 s in decades, 10 to 12 are 1 ps to 100 ps.
inline constexpr uint8_t TIMESTAMP_UNIT_1NS = 0;
inline constexpr uint8_t TIMESTAMP_UNIT_1S = 9;
inline constexpr uint8_t TIMESTAMP_UNIT_1PS = 10;
inline constexpr uint8_t TIMESTAMP_UNIT_100PS = 12;

constexpr int timestamp_size(uint8_t timestampMode) noexcept {
    return timestampMode & TIMESTAMP_MODE_SIZE_MASK;
}
constexpr uint8_t timestamp_unit(uint8_t timestampMode) noexcept {
    return static_cast<uint8_t>(timestampMode >> TIMESTAMP_MODE_UNIT_SHIFT);
}
// One unit in picoseconds; 0 for a code the protocol does not define.
constexpr uint64_t timestamp_unit_picoseconds(uint8_t unit) noexcept {
    uint64_t ps = 0;
    if (unit <= TIMESTAMP_UNIT_1S) {
        ps = 1000;
        for (uint8_t i = 0; i < unit; ++i) ps *= 10;
    } else if (unit <= TIMESTAMP_UNIT_100PS) {
        ps = 1;
        for (uint8_t i = TIMESTAMP_UNIT_1PS; i < unit; ++i) ps *= 10;
    }
    return ps;
}

// SET_DAQ_LIST_MODE's MODE bit (and GET_DAQ_LIST_MODE's) that makes a list time-stamped.
inline constexpr uint8_t DAQ_LIST_MODE_TIMESTAMP = 0x10;

// GET_DAQ_PROCESSOR_INFO's DAQ_PROPERTIES.
inline constexpr uint8_t DAQ_PROPERTY_DYNAMIC = 0x01;
inline constexpr uint8_t DAQ_PROPERTY_PRESCALER = 0x02;
inline constexpr uint8_t DAQ_PROPERTY_TIMESTAMP = 0x10;

}  // namespace xcp_wire

#endif
