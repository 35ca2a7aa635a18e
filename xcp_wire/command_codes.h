// Command codes of the XCP protocol layer: byte 0 of a command packet, 0xC0 to 0xFF.
#ifndef XCP_WIRE_COMMAND_CODES_H
#define XCP_WIRE_COMMAND_CODES_H

#include <cstdint>

namespace xcp_wire {

// Standard commands.
inline constexpr uint8_t CC_CONNECT = 0xFF;
inline constexpr uint8_t CC_DISCONNECT = 0xFE;
inline constexpr uint8_t CC_GET_STATUS = 0xFD;
inline constexpr uint8_t CC_SYNCH = 0xFC;
inline constexpr uint8_t CC_GET_COMM_MODE_INFO = 0xFB;
inline constexpr uint8_t CC_GET_ID = 0xFA;
inline constexpr uint8_t CC_SET_REQUEST = 0xF9;
inline constexpr uint8_t CC_GET_SEED = 0xF8;
inline constexpr uint8_t CC_UNLOCK = 0xF7;
inline constexpr uint8_t CC_SET_MTA = 0xF6;
inline constexpr uint8_t CC_UPLOAD = 0xF5;
inline constexpr uint8_t CC_SHORT_UPLOAD = 0xF4;
inline constexpr uint8_t CC_BUILD_CHECKSUM = 0xF3;
inline constexpr uint8_t CC_TRANSPORT_LAYER_CMD = 0xF2;
inline constexpr uint8_t CC_USER_CMD = 0xF1;

// Calibration and page switching.
inline constexpr uint8_t CC_DOWNLOAD = 0xF0;
inline constexpr uint8_t CC_DOWNLOAD_NEXT = 0xEF;
inline constexpr uint8_t CC_DOWNLOAD_MAX = 0xEE;
inline constexpr uint8_t CC_SHORT_DOWNLOAD = 0xED;
inline constexpr uint8_t CC_MODIFY_BITS = 0xEC;
inline constexpr uint8_t CC_SET_CAL_PAGE = 0xEB;
inline constexpr uint8_t CC_GET_CAL_PAGE = 0xEA;
inline constexpr uint8_t CC_GET_PAG_PROCESSOR_INFO = 0xE9;
inline constexpr uint8_t CC_GET_SEGMENT_INFO = 0xE8;
inline constexpr uint8_t CC_GET_PAGE_INFO = 0xE7;
inline constexpr uint8_t CC_SET_SEGMENT_MODE = 0xE6;
inline constexpr uint8_t CC_GET_SEGMENT_MODE = 0xE5;
inline constexpr uint8_t CC_COPY_CAL_PAGE = 0xE4;

// Data acquisition and stimulation.
inline constexpr uint8_t CC_CLEAR_DAQ_LIST = 0xE3;
inline constexpr uint8_t CC_SET_DAQ_PTR = 0xE2;
inline constexpr uint8_t CC_WRITE_DAQ = 0xE1;
inline constexpr uint8_t CC_SET_DAQ_LIST_MODE = 0xE0;
inline constexpr uint8_t CC_GET_DAQ_LIST_MODE = 0xDF;
inline constexpr uint8_t CC_START_STOP_DAQ_LIST = 0xDE;
inline constexpr uint8_t CC_START_STOP_SYNCH = 0xDD;
inline constexpr uint8_t CC_GET_DAQ_CLOCK = 0xDC;
inline constexpr uint8_t CC_READ_DAQ = 0xDB;
inline constexpr uint8_t CC_GET_DAQ_PROCESSOR_INFO = 0xDA;
inline constexpr uint8_t CC_GET_DAQ_RESOLUTION_INFO = 0xD9;
inline constexpr uint8_t CC_GET_DAQ_LIST_INFO = 0xD8;
inline constexpr uint8_t CC_GET_DAQ_EVENT_INFO = 0xD7;
inline constexpr uint8_t CC_FREE_DAQ = 0xD6;
inline constexpr uint8_t CC_ALLOC_DAQ = 0xD5;
inline constexpr uint8_t CC_ALLOC_ODT = 0xD4;
inline constexpr uint8_t CC_ALLOC_ODT_ENTRY = 0xD3;

// Non-volatile memory programming.
inline constexpr uint8_t CC_PROGRAM_START = 0xD2;
inline constexpr uint8_t CC_PROGRAM_CLEAR = 0xD1;
inline constexpr uint8_t CC_PROGRAM = 0xD0;
inline constexpr uint8_t CC_PROGRAM_RESET = 0xCF;
inline constexpr uint8_t CC_GET_PGM_PROCESSOR_INFO = 0xCE;
inline constexpr uint8_t CC_GET_SECTOR_INFO = 0xCD;
inline constexpr uint8_t CC_PROGRAM_PREPARE = 0xCC;
inline constexpr uint8_t CC_PROGRAM_FORMAT = 0xCB;
inline constexpr uint8_t CC_PROGRAM_NEXT = 0xCA;
inline constexpr uint8_t CC_PROGRAM_MAX = 0xC9;
inline constexpr uint8_t CC_PROGRAM_VERIFY = 0xC8;

// Later protocol versions.
inline constexpr uint8_t CC_WRITE_DAQ_MULTIPLE = 0xC7;
inline constexpr uint8_t CC_TIME_CORRELATION_PROPERTIES = 0xC6;
inline constexpr uint8_t CC_DTO_CTR_PROPERTIES = 0xC5;
// The prefix of the two-byte commands (GET_VERSION and the like).
inline constexpr uint8_t CC_LEVEL_1_COMMAND = 0xC0;

}  // namespace xcp_wire

#endif
