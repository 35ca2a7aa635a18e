// XCP command packets and their positive responses, as the ASAM XCP protocol layer lays them out.
//
// Builders return one command packet (PID first, without the XCP-on-Ethernet header). Parsers
// take one response packet; they accept a positive response (PID 0xFF) that holds at least the
// bytes the command defines, ignore anything behind them, and throw XcpProtocolError otherwise.
// Multi-byte parameters follow the slave's byte order, learnt from CONNECT.
#ifndef XCP_MASTER_XCP_PROTOCOL_H
#define XCP_MASTER_XCP_PROTOCOL_H

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "xcp_wire/command_codes.h"
#include "xcp_wire/daq_header.h"
#include "xcp_wire/error_codes.h"
#include "xcp_wire/packet_ids.h"

namespace xcptask::xcp {

// The commands this master sends.
inline constexpr uint8_t CONNECT = xcp_wire::CC_CONNECT;
inline constexpr uint8_t DISCONNECT = xcp_wire::CC_DISCONNECT;
inline constexpr uint8_t GET_STATUS = xcp_wire::CC_GET_STATUS;
inline constexpr uint8_t SYNCH = xcp_wire::CC_SYNCH;
inline constexpr uint8_t GET_COMM_MODE_INFO = xcp_wire::CC_GET_COMM_MODE_INFO;
inline constexpr uint8_t GET_ID = xcp_wire::CC_GET_ID;
inline constexpr uint8_t UPLOAD = xcp_wire::CC_UPLOAD;
inline constexpr uint8_t SET_DAQ_PTR = xcp_wire::CC_SET_DAQ_PTR;
inline constexpr uint8_t WRITE_DAQ = xcp_wire::CC_WRITE_DAQ;
inline constexpr uint8_t SET_DAQ_LIST_MODE = xcp_wire::CC_SET_DAQ_LIST_MODE;
inline constexpr uint8_t START_STOP_DAQ_LIST = xcp_wire::CC_START_STOP_DAQ_LIST;
inline constexpr uint8_t START_STOP_SYNCH = xcp_wire::CC_START_STOP_SYNCH;
inline constexpr uint8_t GET_DAQ_CLOCK = xcp_wire::CC_GET_DAQ_CLOCK;
inline constexpr uint8_t GET_DAQ_PROCESSOR_INFO = xcp_wire::CC_GET_DAQ_PROCESSOR_INFO;
inline constexpr uint8_t GET_DAQ_RESOLUTION_INFO = xcp_wire::CC_GET_DAQ_RESOLUTION_INFO;
inline constexpr uint8_t FREE_DAQ = xcp_wire::CC_FREE_DAQ;
inline constexpr uint8_t ALLOC_DAQ = xcp_wire::CC_ALLOC_DAQ;
inline constexpr uint8_t ALLOC_ODT = xcp_wire::CC_ALLOC_ODT;
inline constexpr uint8_t ALLOC_ODT_ENTRY = xcp_wire::CC_ALLOC_ODT_ENTRY;

inline constexpr uint8_t PID_RESPONSE = xcp_wire::PID_RES;
inline constexpr uint8_t PID_ERROR = xcp_wire::PID_ERR;
inline constexpr uint8_t PID_EVENT = xcp_wire::PID_EV;
inline constexpr uint8_t PID_SERVICE = xcp_wire::PID_SERV;

inline constexpr uint8_t ERR_CMD_UNKNOWN = xcp_wire::ERR_CMD_UNKNOWN;
inline constexpr uint8_t ERR_ACCESS_DENIED = xcp_wire::ERR_ACCESS_DENIED;
inline constexpr uint8_t ERR_CMD_BUSY = xcp_wire::ERR_CMD_BUSY;

// The command's name ("ALLOC_ODT"), or "command 0x.." for a code not listed above.
std::string commandName(uint8_t code);
// The error's name and code ("ERR_OUT_OF_RANGE (0x22)"), or "error 0x.." when unknown.
std::string errorName(uint8_t code);
// Whether the protocol defines the error code (ERR_CMD_SYNCH to ERR_TIMECORR_STATE_CHANGE); an
// error packet with any other code is junk, not an answer.
bool isDefinedError(uint8_t code);

enum class ByteOrder { Intel, Motorola };

class XcpProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CONNECT's RESOURCE bits and COMM_MODE_BASIC.
inline constexpr uint8_t RESOURCE_DAQ = 0x04;

struct ConnectInfo {
    uint8_t resource = 0;
    uint8_t commModeBasic = 0;
    uint8_t maxCto = 0;
    uint16_t maxDto = 0;
    uint8_t protocolLayerVersion = 0;
    uint8_t transportLayerVersion = 0;

    ByteOrder byteOrder() const {
        return (commModeBasic & 0x01) != 0 ? ByteOrder::Motorola : ByteOrder::Intel;
    }
    // 1, 2 or 4 bytes per address.
    int addressGranularity() const { return 1 << ((commModeBasic >> 1) & 0x03); }
};

struct StatusInfo {
    uint8_t sessionStatus = 0;
    uint8_t protectionStatus = 0;  // bit 2: DAQ needs an unlock by seed and key
    uint16_t sessionConfigurationId = 0;

    bool daqRunning() const { return (sessionStatus & 0x40) != 0; }
    bool daqProtected() const { return (protectionStatus & 0x04) != 0; }
};

struct CommModeInfo {
    uint8_t commModeOptional = 0;
    uint8_t maxBs = 0;
    uint8_t minSt = 0;
    uint8_t queueSize = 0;
    uint8_t driverVersion = 0;
};

// Identification field types of DAQ_KEY_BYTE bits 6 and 7.
using IdentificationField = xcp_wire::IdentificationField;

struct DaqProcessorInfo {
    uint8_t properties = 0;
    uint16_t maxDaq = 0;
    uint16_t maxEventChannel = 0;
    uint8_t minDaq = 0;
    uint8_t keyByte = 0;

    bool dynamic() const { return (properties & xcp_wire::DAQ_PROPERTY_DYNAMIC) != 0; }
    bool timestampSupported() const { return (properties & xcp_wire::DAQ_PROPERTY_TIMESTAMP) != 0; }
    IdentificationField identificationField() const {
        return xcp_wire::identification_field_of_key_byte(keyByte);
    }
};

struct DaqResolutionInfo {
    uint8_t granularityOdtEntrySizeDaq = 0;
    uint8_t maxOdtEntrySizeDaq = 0;
    uint8_t granularityOdtEntrySizeStim = 0;
    uint8_t maxOdtEntrySizeStim = 0;
    uint8_t timestampMode = 0;
    uint16_t timestampTicks = 0;

    int timestampSize() const { return xcp_wire::timestamp_size(timestampMode); }
    // One tick in picoseconds; 0 for a unit code the protocol does not define.
    uint64_t tickPicoseconds() const;
};

std::string identificationFieldName(IdentificationField field);

// GET_ID's identification types: 4 asks for the ASAM MC2 (A2L) file itself.
inline constexpr uint8_t ID_TYPE_A2L_FILE = 4;

struct IdentificationInfo {
    uint8_t mode = 0;     // bit 0: the text follows in the response; bit 1: compressed/encrypted
    uint32_t length = 0;  // bytes of the identification; 0 when the slave has none of that type
    std::vector<uint8_t> inResponse;  // the text when bit 0 of mode is set (as far as it came)

    bool textInResponse() const { return (mode & 0x01) != 0; }
    bool compressedOrEncrypted() const { return (mode & 0x02) != 0; }
};

// Command builders.
std::vector<uint8_t> connect();  // normal mode
std::vector<uint8_t> disconnect();
std::vector<uint8_t> getStatus();
std::vector<uint8_t> getCommModeInfo();
std::vector<uint8_t> getDaqProcessorInfo();
std::vector<uint8_t> getDaqResolutionInfo();
std::vector<uint8_t> freeDaq();
std::vector<uint8_t> allocDaq(uint16_t daqCount, ByteOrder order);
std::vector<uint8_t> allocOdt(uint16_t daqList, uint8_t odtCount, ByteOrder order);
std::vector<uint8_t> allocOdtEntry(uint16_t daqList, uint8_t odt, uint8_t entryCount,
                                   ByteOrder order);
std::vector<uint8_t> setDaqPtr(uint16_t daqList, uint8_t odt, uint8_t entry, ByteOrder order);
// A whole-element entry (bit offset 0xFF) of `size` address units at `address`.
std::vector<uint8_t> writeDaq(uint8_t size, uint8_t addressExtension, uint32_t address,
                              ByteOrder order);
// SET_DAQ_LIST_MODE's MODE bits.
inline constexpr uint8_t DAQ_LIST_MODE_TIMESTAMP = xcp_wire::DAQ_LIST_MODE_TIMESTAMP;
std::vector<uint8_t> setDaqListMode(uint8_t mode, uint16_t daqList, uint16_t eventChannel,
                                    uint8_t prescaler, uint8_t priority, ByteOrder order);
enum class StartStopMode : uint8_t { Stop = 0, Start = 1, Select = 2 };
std::vector<uint8_t> startStopDaqList(StartStopMode mode, uint16_t daqList, ByteOrder order);
enum class SynchMode : uint8_t { StopAll = 0, StartSelected = 1, StopSelected = 2 };
std::vector<uint8_t> startStopSynch(SynchMode mode);
std::vector<uint8_t> getDaqClock();
std::vector<uint8_t> getId(uint8_t type);
// UPLOAD of `size` bytes from the MTA (which moves on by as many).
std::vector<uint8_t> upload(uint8_t size);

// Response parsers.
ConnectInfo parseConnect(std::span<const uint8_t> response);
StatusInfo parseGetStatus(std::span<const uint8_t> response, ByteOrder order);
CommModeInfo parseGetCommModeInfo(std::span<const uint8_t> response);
DaqProcessorInfo parseGetDaqProcessorInfo(std::span<const uint8_t> response, ByteOrder order);
DaqResolutionInfo parseGetDaqResolutionInfo(std::span<const uint8_t> response, ByteOrder order);
// GET_DAQ_CLOCK's timestamp: the slave's clock in the ticks of its DAQ timestamps.
uint32_t parseGetDaqClock(std::span<const uint8_t> response, ByteOrder order);
IdentificationInfo parseGetId(std::span<const uint8_t> response, ByteOrder order);
// The `size` bytes of an UPLOAD's answer (byte-granular slaves put them right after the PID).
std::span<const uint8_t> parseUpload(std::span<const uint8_t> response, uint8_t size);
// START_STOP_DAQ_LIST's FIRST_PID.
uint8_t parseStartStopDaqList(std::span<const uint8_t> response);

}  // namespace xcptask::xcp

#endif
