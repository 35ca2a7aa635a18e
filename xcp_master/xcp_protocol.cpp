#include "xcp_master/xcp_protocol.h"

#include <algorithm>
#include <cstdio>

namespace xcptask::xcp {
namespace {

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

void put16(std::vector<uint8_t>& out, uint16_t value, ByteOrder order) {
    const uint8_t low = static_cast<uint8_t>(value);
    const uint8_t high = static_cast<uint8_t>(value >> 8);
    if (order == ByteOrder::Intel) {
        out.push_back(low);
        out.push_back(high);
    } else {
        out.push_back(high);
        out.push_back(low);
    }
}

void put32(std::vector<uint8_t>& out, uint32_t value, ByteOrder order) {
    for (int i = 0; i < 4; ++i) {
        const int shift = 8 * (order == ByteOrder::Intel ? i : 3 - i);
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Checks a positive response's PID and length before any field is read.
void expectPositive(std::span<const uint8_t> response, uint8_t command, size_t length) {
    if (response.empty() || response[0] != PID_RESPONSE) {
        throw XcpProtocolError("response to " + commandName(command) + " is not positive");
    }
    if (response.size() < length) {
        throw XcpProtocolError("response to " + commandName(command) + " has " +
                               std::to_string(response.size()) + " bytes, " +
                               std::to_string(length) + " expected");
    }
}

uint16_t get16(std::span<const uint8_t> r, size_t at, ByteOrder order) {
    return order == ByteOrder::Intel ? static_cast<uint16_t>(r[at] | (r[at + 1] << 8))
                                     : static_cast<uint16_t>((r[at] << 8) | r[at + 1]);
}

}  // namespace

std::string commandName(uint8_t code) {
    switch (code) {
        case CONNECT:
            return "CONNECT";
        case DISCONNECT:
            return "DISCONNECT";
        case GET_STATUS:
            return "GET_STATUS";
        case SYNCH:
            return "SYNCH";
        case GET_COMM_MODE_INFO:
            return "GET_COMM_MODE_INFO";
        case GET_ID:
            return "GET_ID";
        case UPLOAD:
            return "UPLOAD";
        case SET_DAQ_PTR:
            return "SET_DAQ_PTR";
        case WRITE_DAQ:
            return "WRITE_DAQ";
        case SET_DAQ_LIST_MODE:
            return "SET_DAQ_LIST_MODE";
        case START_STOP_DAQ_LIST:
            return "START_STOP_DAQ_LIST";
        case START_STOP_SYNCH:
            return "START_STOP_SYNCH";
        case GET_DAQ_CLOCK:
            return "GET_DAQ_CLOCK";
        case GET_DAQ_PROCESSOR_INFO:
            return "GET_DAQ_PROCESSOR_INFO";
        case GET_DAQ_RESOLUTION_INFO:
            return "GET_DAQ_RESOLUTION_INFO";
        case FREE_DAQ:
            return "FREE_DAQ";
        case ALLOC_DAQ:
            return "ALLOC_DAQ";
        case ALLOC_ODT:
            return "ALLOC_ODT";
        case ALLOC_ODT_ENTRY:
            return "ALLOC_ODT_ENTRY";
        default:
            return "command " + hexByte(code);
    }
}

namespace {

// The protocol's name of the error code, or null for a code it does not define.
const char* definedErrorName(uint8_t code) {
    const char* name = nullptr;
    switch (code) {
        case xcp_wire::ERR_CMD_SYNCH:
            name = "ERR_CMD_SYNCH";
            break;
        case xcp_wire::ERR_CMD_BUSY:
            name = "ERR_CMD_BUSY";
            break;
        case xcp_wire::ERR_DAQ_ACTIVE:
            name = "ERR_DAQ_ACTIVE";
            break;
        case xcp_wire::ERR_PGM_ACTIVE:
            name = "ERR_PGM_ACTIVE";
            break;
        case xcp_wire::ERR_CMD_UNKNOWN:
            name = "ERR_CMD_UNKNOWN";
            break;
        case xcp_wire::ERR_CMD_SYNTAX:
            name = "ERR_CMD_SYNTAX";
            break;
        case xcp_wire::ERR_OUT_OF_RANGE:
            name = "ERR_OUT_OF_RANGE";
            break;
        case xcp_wire::ERR_WRITE_PROTECTED:
            name = "ERR_WRITE_PROTECTED";
            break;
        case xcp_wire::ERR_ACCESS_DENIED:
            name = "ERR_ACCESS_DENIED";
            break;
        case xcp_wire::ERR_ACCESS_LOCKED:
            name = "ERR_ACCESS_LOCKED";
            break;
        case xcp_wire::ERR_PAGE_NOT_VALID:
            name = "ERR_PAGE_NOT_VALID";
            break;
        case xcp_wire::ERR_MODE_NOT_VALID:
            name = "ERR_MODE_NOT_VALID";
            break;
        case xcp_wire::ERR_SEGMENT_NOT_VALID:
            name = "ERR_SEGMENT_NOT_VALID";
            break;
        case xcp_wire::ERR_SEQUENCE:
            name = "ERR_SEQUENCE";
            break;
        case xcp_wire::ERR_DAQ_CONFIG:
            name = "ERR_DAQ_CONFIG";
            break;
        case xcp_wire::ERR_MEMORY_OVERFLOW:
            name = "ERR_MEMORY_OVERFLOW";
            break;
        case xcp_wire::ERR_GENERIC:
            name = "ERR_GENERIC";
            break;
        case xcp_wire::ERR_VERIFY:
            name = "ERR_VERIFY";
            break;
        case xcp_wire::ERR_RESOURCE_TEMPORARY_NOT_ACCESSIBLE:
            name = "ERR_RESOURCE_TEMPORARY_NOT_ACCESSIBLE";
            break;
        case xcp_wire::ERR_SUBCMD_UNKNOWN:
            name = "ERR_SUBCMD_UNKNOWN";
            break;
        case xcp_wire::ERR_TIMECORR_STATE_CHANGE:
            name = "ERR_TIMECORR_STATE_CHANGE";
            break;
        default:
            break;
    }
    return name;
}

}  // namespace

bool isDefinedError(uint8_t code) { return definedErrorName(code) != nullptr; }

std::string errorName(uint8_t code) {
    const char* name = definedErrorName(code);
    if (name == nullptr) return "error " + hexByte(code);
    return std::string(name) + " (" + hexByte(code) + ")";
}

std::string identificationFieldName(IdentificationField field) {
    switch (field) {
        case IdentificationField::AbsoluteOdt:
            return "absolute ODT number";
        case IdentificationField::RelativeOdtAbsoluteDaqByte:
            return "relative ODT number, absolute DAQ list number (BYTE)";
        case IdentificationField::RelativeOdtAbsoluteDaqWord:
            return "relative ODT number, absolute DAQ list number (WORD)";
        case IdentificationField::RelativeOdtAbsoluteDaqWordAligned:
            return "relative ODT number, absolute DAQ list number (WORD, aligned)";
    }
    return "unknown";
}

uint64_t DaqResolutionInfo::tickPicoseconds() const {
    return xcp_wire::timestamp_unit_picoseconds(xcp_wire::timestamp_unit(timestampMode)) *
           timestampTicks;
}

std::vector<uint8_t> connect() { return {CONNECT, 0x00}; }
std::vector<uint8_t> disconnect() { return {DISCONNECT}; }
std::vector<uint8_t> getStatus() { return {GET_STATUS}; }

std::vector<uint8_t> getDaqClock() { return {GET_DAQ_CLOCK}; }

uint32_t parseGetDaqClock(std::span<const uint8_t> response, ByteOrder order) {
    expectPositive(response, GET_DAQ_CLOCK, 8);
    const uint32_t low = get16(response, 4, order);
    const uint32_t high = get16(response, 6, order);
    return order == ByteOrder::Intel ? low | (high << 16) : (low << 16) | high;
}
std::vector<uint8_t> getId(uint8_t type) { return {GET_ID, type}; }
std::vector<uint8_t> upload(uint8_t size) { return {UPLOAD, size}; }

IdentificationInfo parseGetId(std::span<const uint8_t> response, ByteOrder order) {
    expectPositive(response, GET_ID, 8);
    IdentificationInfo info;
    info.mode = response[1];
    const uint32_t low = get16(response, 4, order);
    const uint32_t high = get16(response, 6, order);
    info.length = order == ByteOrder::Intel ? low | (high << 16) : (low << 16) | high;
    if (info.textInResponse()) {
        const auto rest = response.subspan(8, std::min<size_t>(response.size() - 8, info.length));
        info.inResponse.assign(rest.begin(), rest.end());
    }
    return info;
}

std::span<const uint8_t> parseUpload(std::span<const uint8_t> response, uint8_t size) {
    expectPositive(response, UPLOAD, size_t{1} + size);
    return response.subspan(1, size);
}

std::vector<uint8_t> getCommModeInfo() { return {GET_COMM_MODE_INFO}; }
std::vector<uint8_t> getDaqProcessorInfo() { return {GET_DAQ_PROCESSOR_INFO}; }
std::vector<uint8_t> getDaqResolutionInfo() { return {GET_DAQ_RESOLUTION_INFO}; }
std::vector<uint8_t> freeDaq() { return {FREE_DAQ}; }

std::vector<uint8_t> allocDaq(uint16_t daqCount, ByteOrder order) {
    std::vector<uint8_t> p{ALLOC_DAQ, 0x00};
    put16(p, daqCount, order);
    return p;
}

std::vector<uint8_t> allocOdt(uint16_t daqList, uint8_t odtCount, ByteOrder order) {
    std::vector<uint8_t> p{ALLOC_ODT, 0x00};
    put16(p, daqList, order);
    p.push_back(odtCount);
    return p;
}

std::vector<uint8_t> allocOdtEntry(uint16_t daqList, uint8_t odt, uint8_t entryCount,
                                   ByteOrder order) {
    std::vector<uint8_t> p{ALLOC_ODT_ENTRY, 0x00};
    put16(p, daqList, order);
    p.push_back(odt);
    p.push_back(entryCount);
    return p;
}

std::vector<uint8_t> setDaqPtr(uint16_t daqList, uint8_t odt, uint8_t entry, ByteOrder order) {
    std::vector<uint8_t> p{SET_DAQ_PTR, 0x00};
    put16(p, daqList, order);
    p.push_back(odt);
    p.push_back(entry);
    return p;
}

std::vector<uint8_t> writeDaq(uint8_t size, uint8_t addressExtension, uint32_t address,
                              ByteOrder order) {
    std::vector<uint8_t> p{WRITE_DAQ, 0xFF, size, addressExtension};
    put32(p, address, order);
    return p;
}

std::vector<uint8_t> setDaqListMode(uint8_t mode, uint16_t daqList, uint16_t eventChannel,
                                    uint8_t prescaler, uint8_t priority, ByteOrder order) {
    std::vector<uint8_t> p{SET_DAQ_LIST_MODE, mode};
    put16(p, daqList, order);
    put16(p, eventChannel, order);
    p.push_back(prescaler);
    p.push_back(priority);
    return p;
}

std::vector<uint8_t> startStopDaqList(StartStopMode mode, uint16_t daqList, ByteOrder order) {
    std::vector<uint8_t> p{START_STOP_DAQ_LIST, static_cast<uint8_t>(mode)};
    put16(p, daqList, order);
    return p;
}

std::vector<uint8_t> startStopSynch(SynchMode mode) {
    return {START_STOP_SYNCH, static_cast<uint8_t>(mode)};
}

ConnectInfo parseConnect(std::span<const uint8_t> r) {
    expectPositive(r, CONNECT, 8);
    ConnectInfo info;
    info.resource = r[1];
    info.commModeBasic = r[2];
    info.maxCto = r[3];
    info.maxDto = get16(r, 4, info.byteOrder());
    info.protocolLayerVersion = r[6];
    info.transportLayerVersion = r[7];
    return info;
}

StatusInfo parseGetStatus(std::span<const uint8_t> r, ByteOrder order) {
    expectPositive(r, GET_STATUS, 6);
    StatusInfo info;
    info.sessionStatus = r[1];
    info.protectionStatus = r[2];
    info.sessionConfigurationId = get16(r, 4, order);
    return info;
}

CommModeInfo parseGetCommModeInfo(std::span<const uint8_t> r) {
    expectPositive(r, GET_COMM_MODE_INFO, 8);
    CommModeInfo info;
    info.commModeOptional = r[2];
    info.maxBs = r[4];
    info.minSt = r[5];
    info.queueSize = r[6];
    info.driverVersion = r[7];
    return info;
}

DaqProcessorInfo parseGetDaqProcessorInfo(std::span<const uint8_t> r, ByteOrder order) {
    expectPositive(r, GET_DAQ_PROCESSOR_INFO, 8);
    DaqProcessorInfo info;
    info.properties = r[1];
    info.maxDaq = get16(r, 2, order);
    info.maxEventChannel = get16(r, 4, order);
    info.minDaq = r[6];
    info.keyByte = r[7];
    return info;
}

DaqResolutionInfo parseGetDaqResolutionInfo(std::span<const uint8_t> r, ByteOrder order) {
    expectPositive(r, GET_DAQ_RESOLUTION_INFO, 8);
    DaqResolutionInfo info;
    info.granularityOdtEntrySizeDaq = r[1];
    info.maxOdtEntrySizeDaq = r[2];
    info.granularityOdtEntrySizeStim = r[3];
    info.maxOdtEntrySizeStim = r[4];
    info.timestampMode = r[5];
    info.timestampTicks = get16(r, 6, order);
    return info;
}

uint8_t parseStartStopDaqList(std::span<const uint8_t> r) {
    expectPositive(r, START_STOP_DAQ_LIST, 2);
    return r[1];
}

}  // namespace xcptask::xcp
