// Numbers of the ASAM XCP protocol layer that the simulated slave speaks: command codes, packet
// identifiers, error codes and the bits of the fields it reports. The numbers are xcp_wire's,
// which the master uses too; which of them this slave knows, and how it answers, stay its own.
#ifndef ECUSIM_XCP_CODES_H
#define ECUSIM_XCP_CODES_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "xcp_wire/command_codes.h"
#include "xcp_wire/daq_header.h"
#include "xcp_wire/error_codes.h"
#include "xcp_wire/packet_ids.h"

namespace ecusim::xcp {

// Command codes: byte 0 of a command packet.
inline constexpr uint8_t CC_CONNECT = xcp_wire::CC_CONNECT;
inline constexpr uint8_t CC_DISCONNECT = xcp_wire::CC_DISCONNECT;
inline constexpr uint8_t CC_GET_STATUS = xcp_wire::CC_GET_STATUS;
inline constexpr uint8_t CC_SYNCH = xcp_wire::CC_SYNCH;
inline constexpr uint8_t CC_GET_COMM_MODE_INFO = xcp_wire::CC_GET_COMM_MODE_INFO;
inline constexpr uint8_t CC_GET_ID = xcp_wire::CC_GET_ID;
inline constexpr uint8_t CC_SET_MTA = xcp_wire::CC_SET_MTA;
inline constexpr uint8_t CC_UPLOAD = xcp_wire::CC_UPLOAD;
inline constexpr uint8_t CC_SHORT_UPLOAD = xcp_wire::CC_SHORT_UPLOAD;
inline constexpr uint8_t CC_SET_DAQ_PTR = xcp_wire::CC_SET_DAQ_PTR;
inline constexpr uint8_t CC_WRITE_DAQ = xcp_wire::CC_WRITE_DAQ;
inline constexpr uint8_t CC_SET_DAQ_LIST_MODE = xcp_wire::CC_SET_DAQ_LIST_MODE;
inline constexpr uint8_t CC_START_STOP_DAQ_LIST = xcp_wire::CC_START_STOP_DAQ_LIST;
inline constexpr uint8_t CC_START_STOP_SYNCH = xcp_wire::CC_START_STOP_SYNCH;
inline constexpr uint8_t CC_GET_DAQ_CLOCK = xcp_wire::CC_GET_DAQ_CLOCK;
inline constexpr uint8_t CC_GET_DAQ_PROCESSOR_INFO = xcp_wire::CC_GET_DAQ_PROCESSOR_INFO;
inline constexpr uint8_t CC_GET_DAQ_RESOLUTION_INFO = xcp_wire::CC_GET_DAQ_RESOLUTION_INFO;
inline constexpr uint8_t CC_GET_DAQ_EVENT_INFO = xcp_wire::CC_GET_DAQ_EVENT_INFO;
inline constexpr uint8_t CC_FREE_DAQ = xcp_wire::CC_FREE_DAQ;
inline constexpr uint8_t CC_ALLOC_DAQ = xcp_wire::CC_ALLOC_DAQ;
inline constexpr uint8_t CC_ALLOC_ODT = xcp_wire::CC_ALLOC_ODT;
inline constexpr uint8_t CC_ALLOC_ODT_ENTRY = xcp_wire::CC_ALLOC_ODT_ENTRY;

// Packet identifiers of what the slave sends; 0x00 to 0xFB are DAQ packets.
inline constexpr uint8_t PID_RES = xcp_wire::PID_RES;
inline constexpr uint8_t PID_ERR = xcp_wire::PID_ERR;
inline constexpr uint8_t PID_EV = xcp_wire::PID_EV;
inline constexpr uint8_t PID_SERV = xcp_wire::PID_SERV;

// Error codes: byte 1 of an error packet.
inline constexpr uint8_t ERR_CMD_SYNCH = xcp_wire::ERR_CMD_SYNCH;
inline constexpr uint8_t ERR_CMD_BUSY = xcp_wire::ERR_CMD_BUSY;
inline constexpr uint8_t ERR_DAQ_ACTIVE = xcp_wire::ERR_DAQ_ACTIVE;
inline constexpr uint8_t ERR_PGM_ACTIVE = xcp_wire::ERR_PGM_ACTIVE;
inline constexpr uint8_t ERR_CMD_UNKNOWN = xcp_wire::ERR_CMD_UNKNOWN;
inline constexpr uint8_t ERR_CMD_SYNTAX = xcp_wire::ERR_CMD_SYNTAX;
inline constexpr uint8_t ERR_OUT_OF_RANGE = xcp_wire::ERR_OUT_OF_RANGE;
inline constexpr uint8_t ERR_WRITE_PROTECTED = xcp_wire::ERR_WRITE_PROTECTED;
inline constexpr uint8_t ERR_ACCESS_DENIED = xcp_wire::ERR_ACCESS_DENIED;
inline constexpr uint8_t ERR_ACCESS_LOCKED = xcp_wire::ERR_ACCESS_LOCKED;
inline constexpr uint8_t ERR_PAGE_NOT_VALID = xcp_wire::ERR_PAGE_NOT_VALID;
inline constexpr uint8_t ERR_MODE_NOT_VALID = xcp_wire::ERR_MODE_NOT_VALID;
inline constexpr uint8_t ERR_SEGMENT_NOT_VALID = xcp_wire::ERR_SEGMENT_NOT_VALID;
inline constexpr uint8_t ERR_SEQUENCE = xcp_wire::ERR_SEQUENCE;
inline constexpr uint8_t ERR_DAQ_CONFIG = xcp_wire::ERR_DAQ_CONFIG;
inline constexpr uint8_t ERR_MEMORY_OVERFLOW = xcp_wire::ERR_MEMORY_OVERFLOW;
inline constexpr uint8_t ERR_GENERIC = xcp_wire::ERR_GENERIC;
inline constexpr uint8_t ERR_VERIFY = xcp_wire::ERR_VERIFY;

// CONNECT: RESOURCE and COMM_MODE_BASIC.
inline constexpr uint8_t RESOURCE_DAQ = 0x04;
inline constexpr uint8_t COMM_MODE_BYTE_ORDER_MOTOROLA = 0x01;  // bit 0; address granularity
                                                                // bits 1-2 stay 0: BYTE
inline constexpr uint8_t COMM_MODE_OPTIONAL = 0x80;  // GET_COMM_MODE_INFO has more to tell

// GET_STATUS: session status.
inline constexpr uint8_t SESSION_DAQ_RUNNING = 0x40;

// GET_DAQ_PROCESSOR_INFO: DAQ_PROPERTIES and DAQ_KEY_BYTE.
inline constexpr uint8_t DAQ_PROPERTY_DYNAMIC = xcp_wire::DAQ_PROPERTY_DYNAMIC;
inline constexpr uint8_t DAQ_PROPERTY_PRESCALER = xcp_wire::DAQ_PROPERTY_PRESCALER;
inline constexpr uint8_t DAQ_PROPERTY_TIMESTAMP = xcp_wire::DAQ_PROPERTY_TIMESTAMP;
// Identification field type in bits 6-7: 0 absolute ODT number, 1 relative ODT number and
// absolute DAQ list number (BYTE), 2 the same with a WORD list number, 3 WORD aligned.
inline constexpr uint8_t DAQ_KEY_ID_RELATIVE_ODT_ABSOLUTE_DAQ_BYTE =
    xcp_wire::key_byte_bits(xcp_wire::IdentificationField::RelativeOdtAbsoluteDaqByte);

// GET_DAQ_RESOLUTION_INFO: TIMESTAMP_MODE = size in bits 0-2, unit in bits 4-7 (0 = 1 ns).
inline constexpr uint8_t TIMESTAMP_SIZE_DWORD = xcp_wire::TIMESTAMP_SIZE_DWORD;
inline constexpr uint8_t TIMESTAMP_UNIT_1NS = xcp_wire::TIMESTAMP_UNIT_1NS;

// GET_DAQ_EVENT_INFO: DAQ_EVENT_PROPERTIES.
inline constexpr uint8_t EVENT_PROPERTY_DAQ = 0x04;

// SET_DAQ_LIST_MODE: MODE.
inline constexpr uint8_t DAQ_MODE_TIMESTAMP = xcp_wire::DAQ_LIST_MODE_TIMESTAMP;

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
