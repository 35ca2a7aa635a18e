// Numbers of the ASAM XCP protocol layer that the simulated slave speaks: command codes, packet
// identifiers, error codes and the bits of the fields it reports.
#ifndef ECUSIM_XCP_CODES_H
#define ECUSIM_XCP_CODES_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace ecusim::xcp {

// Command codes: byte 0 of a command packet.
inline constexpr uint8_t CC_CONNECT = 0xFF;
inline constexpr uint8_t CC_DISCONNECT = 0xFE;
inline constexpr uint8_t CC_GET_STATUS = 0xFD;
inline constexpr uint8_t CC_SYNCH = 0xFC;
inline constexpr uint8_t CC_GET_COMM_MODE_INFO = 0xFB;
inline constexpr uint8_t CC_GET_ID = 0xFA;
inline constexpr uint8_t CC_SET_MTA = 0xF6;
inline constexpr uint8_t CC_UPLOAD = 0xF5;
inline constexpr uint8_t CC_SHORT_UPLOAD = 0xF4;
inline constexpr uint8_t CC_SET_DAQ_PTR = 0xE2;
inline constexpr uint8_t CC_WRITE_DAQ = 0xE1;
inline constexpr uint8_t CC_SET_DAQ_LIST_MODE = 0xE0;
inline constexpr uint8_t CC_START_STOP_DAQ_LIST = 0xDE;
inline constexpr uint8_t CC_START_STOP_SYNCH = 0xDD;
inline constexpr uint8_t CC_GET_DAQ_CLOCK = 0xDC;
inline constexpr uint8_t CC_GET_DAQ_PROCESSOR_INFO = 0xDA;
inline constexpr uint8_t CC_GET_DAQ_RESOLUTION_INFO = 0xD9;
inline constexpr uint8_t CC_GET_DAQ_EVENT_INFO = 0xD7;
inline constexpr uint8_t CC_FREE_DAQ = 0xD6;
inline constexpr uint8_t CC_ALLOC_DAQ = 0xD5;
inline constexpr uint8_t CC_ALLOC_ODT = 0xD4;
inline constexpr uint8_t CC_ALLOC_ODT_ENTRY = 0xD3;

// Packet identifiers of what the slave sends; 0x00 to 0xFB are DAQ packets.
inline constexpr uint8_t PID_RES = 0xFF;
inline constexpr uint8_t PID_ERR = 0xFE;
inline constexpr uint8_t PID_EV = 0xFD;
inline constexpr uint8_t PID_SERV = 0xFC;

// Error codes: byte 1 of an error packet.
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

// CONNECT: RESOURCE and COMM_MODE_BASIC.
inline constexpr uint8_t RESOURCE_DAQ = 0x04;
inline constexpr uint8_t COMM_MODE_BYTE_ORDER_MOTOROLA = 0x01;  // bit 0; address granularity
                                                                // bits 1-2 stay 0: BYTE
inline constexpr uint8_t COMM_MODE_OPTIONAL = 0x80;  // GET_COMM_MODE_INFO has more to tell

// GET_STATUS: session status.
inline constexpr uint8_t SESSION_DAQ_RUNNING = 0x40;

// GET_DAQ_PROCESSOR_INFO: DAQ_PROPERTIES and DAQ_KEY_BYTE.
inline constexpr uint8_t DAQ_PROPERTY_DYNAMIC = 0x01;
inline constexpr uint8_t DAQ_PROPERTY_PRESCALER = 0x02;
inline constexpr uint8_t DAQ_PROPERTY_TIMESTAMP = 0x10;
// Identification field type in bits 6-7: 0 absolute ODT number, 1 relative ODT number and
// absolute DAQ list number (BYTE), 2 the same with a WORD list number, 3 WORD aligned.
inline constexpr uint8_t DAQ_KEY_ID_RELATIVE_ODT_ABSOLUTE_DAQ_BYTE = 1u << 6;

// GET_DAQ_RESOLUTION_INFO: TIMESTAMP_MODE = size in bits 0-2, unit in bits 4-7 (0 = 1 ns).
inline constexpr uint8_t TIMESTAMP_SIZE_DWORD = 0x04;
inline constexpr uint8_t TIMESTAMP_UNIT_1NS = 0x00;

// GET_DAQ_EVENT_INFO: DAQ_EVENT_PROPERTIES.
inline constexpr uint8_t EVENT_PROPERTY_DAQ = 0x04;

// SET_DAQ_LIST_MODE: MODE.
inline constexpr uint8_t DAQ_MODE_TIMESTAMP = 0x10;

// START_STOP_DAQ_LIST and START_STOP_SYNCH: MODE.
inline constexpr uint8_t START_STOP_STOP = 0;
inline constexpr uint8_t START_STOP_START = 1;
inline constexpr uint8_t START_STOP_SELECT = 2;
inline constexpr uint8_t SYNCH_STOP_ALL = 0;
inline constexpr uint8_t SYNCH_START_SELECTED = 1;
inline constexpr uint8_t SYNCH_STOP_SELECTED = 2;

// GET_ID: identification types.
inline constexpr uint8_t ID_ASCII = 0;
inline constexpr uint8_t ID_ASAM_MC2_NAME = 1;  // A2L file name without path and extension
inline constexpr uint8_t ID_ASAM_MC2_PATH = 2;  // A2L file name with path and extension

// Name of a command this slave knows ("GET_STATUS"); empty for any other code.
std::string_view commandName(uint8_t code);
// Name of an error code ("ERR_SEQUENCE"); empty for any other code.
std::string_view errorName(uint8_t code);
// A command given by name ("GET_STATUS", case-insensitive) or number ("0xFD", "253").
std::optional<uint8_t> parseCommand(std::string_view text);
// An error code given by name ("ERR_GENERIC", case-insensitive) or number ("0x31", "49").
std::optional<uint8_t> parseErrorCode(std::string_view text);

}  // namespace ecusim::xcp

#endif
