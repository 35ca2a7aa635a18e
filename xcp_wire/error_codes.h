// Error codes of the XCP protocol layer: byte 1 of an error packet (PID ERR, 0xFE).
#ifndef XCP_WIRE_ERROR_CODES_H
#define XCP_WIRE_ERROR_CODES_H

#include <cstdint>

namespace xcp_wire {

inline constexpr uint8_t ERR_CMD_SYNCH = 0x00;
inline constexpr uint8_t ERR_CMD_BUSY = 0x10;
inline constexpr uint8_t ERR_DAQ_ACTIVE = 0x11;
inline constexpr uint8_t ERR_PGM_ACTIVE = 0x12;
inline constexpr uint8_t ERR_CMD_UNKNOWN = 0x20;
inline constexpr uint8_t ERR_CMD_SYNTAX = 0x21;
inline constexpr uint8_t ERR_OUT_OF_RANGE = 0x22;
inline constexpr uint8_t ERR_WRITE_PROTECTED = 0x23;
inline constexpr uint8_t ERR_ACCESS_DENIED = 0x24;
inline constexpr uint8_t ERR_ACCESS_LOCKED = 0x25;
inline constexpr uint8_t ERR_PAGE_NOT_VALID = 0x26;
inline constexpr uint8_t ERR_MODE_NOT_VALID = 0x27;
inline constexpr uint8_t ERR_SEGMENT_NOT_VALID = 0x28;
inline constexpr uint8_t ERR_SEQUENCE = 0x29;
inline constexpr uint8_t ERR_DAQ_CONFIG = 0x2A;
inline constexpr uint8_t ERR_MEMORY_OVERFLOW = 0x30;
inline constexpr uint8_t ERR_GENERIC = 0x31;
inline constexpr uint8_t ERR_VERIFY = 0x32;
inline constexpr uint8_t ERR_RESOURCE_TEMPORARY_NOT_ACCESSIBLE = 0x33;
inline constexpr uint8_t ERR_SUBCMD_UNKNOWN = 0x34;
inline constexpr uint8_t ERR_TIMECORR_STATE_CHANGE = 0x35;

}  // namespace xcp_wire

#endif
