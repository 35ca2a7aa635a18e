#include "tools/ecu_sim/xcp_slave.h"

#include <algorithm>
#include <utility>

#include "tools/ecu_sim/ecu_clock.h"
#include "tools/ecu_sim/memory_image.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {

using namespace xcp;

namespace {

// Bytes that each command needs, PID included; a shorter packet is ERR_CMD_SYNTAX. Zero: a code
// this slave does not know.
size_t commandLength(uint8_t code) {
    switch (code) {
        case CC_CONNECT:
            return 2;
        case CC_DISCONNECT:
        case CC_GET_STATUS:
        case CC_SYNCH:
        case CC_GET_COMM_MODE_INFO:
        case CC_GET_DAQ_CLOCK:
        case CC_GET_DAQ_PROCESSOR_INFO:
        case CC_GET_DAQ_RESOLUTION_INFO:
        case CC_FREE_DAQ:
            return 1;
        case CC_GET_ID:
        case CC_UPLOAD:
        case CC_START_STOP_SYNCH:
            return 2;
        case CC_START_STOP_DAQ_LIST:
        case CC_GET_DAQ_EVENT_INFO:
        case CC_ALLOC_DAQ:
            return 4;
        case CC_ALLOC_ODT:
            return 5;
        case CC_ALLOC_ODT_ENTRY:
        case CC_SET_DAQ_PTR:
            return 6;
        case CC_SET_MTA:
        case CC_SHORT_UPLOAD:
        case CC_WRITE_DAQ:
        case CC_SET_DAQ_LIST_MODE:
            return 8;
        default:
            return 0;
    }
}

std::vector<uint8_t> positive(size_t length = 1) {
    std::vector<uint8_t> packet(length, 0);
    packet[0] = PID_RES;
    return packet;
}

}  // namespace

std::vector<uint8_t> errorPacket(uint8_t code) { return {PID_ERR, code}; }

XcpSlave::XcpSlave(SlaveConfig config, MemoryImage& memory, EcuClock& clock)
    : config_(std::move(config)), memory_(memory), clock_(clock) {
    auto addText = [this](const std::string& text) {
        return Text{memory_.addText(text), static_cast<uint32_t>(text.size())};
    };
    idTexts_ = {addText(config_.asciiId), addText(config_.a2lName), addText(config_.a2lPath),
                Text{0, 0}, addText(config_.a2lText)};
    for (const EventChannel& channel : config_.events) eventNames_.push_back(addText(channel.name));
    daq_.setHabits(config_.habits);
}

std::optional<std::vector<uint8_t>> XcpSlave::handle(std::span<const uint8_t> command,
                                                     const Endpoint& from) {
    if (command.empty()) return std::nullopt;
    const uint8_t code = command[0];
    if (master_ && *master_ != from) {
        ++refused_;
        return errorPacket(ERR_ACCESS_DENIED);
    }
    if (!master_ && code != CC_CONNECT) return std::nullopt;
    if (config_.failCommand == code && (config_.failTimes == 0 || failed_ < config_.failTimes)) {
        ++failed_;
        return errorPacket(config_.failError);
    }
    const size_t length = commandLength(code);
    if (length == 0) return errorPacket(ERR_CMD_UNKNOWN);
    if (command.size() < length) return errorPacket(ERR_CMD_SYNTAX);

    const bool wasRunning = daq_.anyRunning();
    Packet response = dispatch(command, from);
    if (!wasRunning && daq_.anyRunning() && !config_.habits.freeRunningClock) clock_.restart();
    return response;
}

void XcpSlave::endSession() {
    daq_.freeDaq();
    master_.reset();
    mtaExtension_ = 0;
    mtaAddress_ = 0;
}

XcpSlave::Packet XcpSlave::dispatch(Command command, const Endpoint& from) {
    switch (command[0]) {
        case CC_CONNECT:
            return connect(command, from);
        case CC_DISCONNECT:
            return disconnect();
        case CC_GET_STATUS:
            return getStatus();
        case CC_SYNCH:
            return errorPacket(ERR_CMD_SYNCH);
        case CC_GET_COMM_MODE_INFO:
            return getCommModeInfo();
        case CC_GET_ID:
            return getId(command);
        case CC_SET_MTA:
            return setMta(command);
        case CC_UPLOAD:
            return upload(command);
        case CC_SHORT_UPLOAD:
            return shortUpload(command);
        case CC_GET_DAQ_CLOCK:
            return getDaqClock();
        case CC_GET_DAQ_PROCESSOR_INFO:
            return getDaqProcessorInfo();
        case CC_GET_DAQ_RESOLUTION_INFO:
            return getDaqResolutionInfo();
        case CC_GET_DAQ_EVENT_INFO:
            return getDaqEventInfo(command);
        default:
            return daqCommand(command);
    }
}

XcpSlave::Packet XcpSlave::connect(Command command, const Endpoint& from) {
    // Mode 0 is the normal connection, 1 the user-defined one; both connect the same way.
    if (command[1] > 1) return errorPacket(ERR_OUT_OF_RANGE);
    master_ = from;
    Packet response = positive(8);
    response[1] = RESOURCE_DAQ;
    response[2] = static_cast<uint8_t>(
        COMM_MODE_OPTIONAL |
        (config_.byteOrder == ByteOrder::Motorola ? COMM_MODE_BYTE_ORDER_MOTOROLA : 0));
    response[3] = MAX_CTO;
    put16(&response[4], config_.maxDto);
    response[6] = PROTOCOL_LAYER_VERSION;
    response[7] = TRANSPORT_LAYER_VERSION;
    return response;
}

XcpSlave::Packet XcpSlave::disconnect() {
    endSession();
    return positive();
}

XcpSlave::Packet XcpSlave::getStatus() const {
    // Session status, resource protection (none), reserved, session configuration id (WORD).
    Packet response = positive(6);
    response[1] = daq_.anyRunning() ? SESSION_DAQ_RUNNING : 0;
    return response;
}

XcpSlave::Packet XcpSlave::getCommModeInfo() const {
    // Reserved, COMM_MODE_OPTIONAL (no block or interleaved mode), reserved, MAX_BS, MIN_ST,
    // QUEUE_SIZE, driver version.
    Packet response = positive(8);
    response[7] = DRIVER_VERSION;
    return response;
}

XcpSlave::Packet XcpSlave::getId(Command command) {
    // Mode 0: the master uploads the text from the MTA. A type that has no text answers
    // length 0, as XCP asks, and leaves the MTA alone.
    Packet response = positive(8);
    const uint8_t type = command[1];
    if (type < idTexts_.size() && idTexts_[type].length > 0) {
        mtaExtension_ = 0;
        mtaAddress_ = idTexts_[type].address;
        put32(&response[4], idTexts_[type].length);
    }
    return response;
}

XcpSlave::Packet XcpSlave::setMta(Command command) {
    mtaExtension_ = command[3];
    mtaAddress_ = get32(&command[4]);
    return positive();
}

XcpSlave::Packet XcpSlave::readMemory(uint8_t extension, uint32_t address, uint8_t size) {
    if (size == 0 || size > MAX_CTO - 1) return errorPacket(ERR_OUT_OF_RANGE);
    // Texts (the A2L file's among them, read in many chunks) need no refresh of the values.
    if (!memory_.inTexts(extension, address, size)) memory_.refreshSignals(clock_.now());
    const uint8_t* bytes = memory_.bytes(extension, address, size);
    if (bytes == nullptr) return errorPacket(ERR_ACCESS_DENIED);
    Packet response = positive(1 + size);
    std::copy(bytes, bytes + size, response.begin() + 1);
    mtaExtension_ = extension;
    mtaAddress_ = address + size;
    return response;
}

XcpSlave::Packet XcpSlave::upload(Command command) {
    return readMemory(mtaExtension_, mtaAddress_, command[1]);
}

XcpSlave::Packet XcpSlave::shortUpload(Command command) {
    return readMemory(command[3], get32(&command[4]), command[1]);
}

XcpSlave::Packet XcpSlave::getDaqClock() const {
    // Three reserved bytes, then the ECU time counted in the unit and ticks of the DAQ
    // timestamps (all 32 bits, whatever their size), so a master can set the two side by side.
    Packet response = positive(8);
    auto value = static_cast<uint32_t>(clock_.now() / config_.habits.tickNs());
    switch (config_.habits.daqClockAnswer) {
        case DaqClockAnswer::Ticks:
            break;
        case DaqClockAnswer::ByteSwapped:
            value = ((value & 0xFFu) << 24U) | ((value & 0xFF00u) << 8U) |
                    ((value >> 8U) & 0xFF00u) | (value >> 24U);
            break;
        case DaqClockAnswer::Random:
            value = static_cast<uint32_t>(answerRandom_());
            break;
        case DaqClockAnswer::Microseconds:
            value = static_cast<uint32_t>(clock_.now() / 1000U);
            break;
    }
    put32(&response[4], value);
    return response;
}

XcpSlave::Packet XcpSlave::getDaqProcessorInfo() const {
    const SlaveHabits& habits = config_.habits;
    Packet response = positive(8);
    response[1] = DAQ_PROPERTY_DYNAMIC | DAQ_PROPERTY_PRESCALER | DAQ_PROPERTY_TIMESTAMP;
    // MAX_DAQ: the lists there can be, or, as some slaves report it, those there are so far.
    const size_t maxDaq = habits.maxDaqAllocated ? daq_.lists().size() : MAX_DAQ_LISTS;
    put16(&response[2], static_cast<uint16_t>(maxDaq));
    put16(&response[4], static_cast<uint16_t>(config_.events.size()));
    response[6] = habits.minDaq;  // predefined lists
    // Default optimisation, address extension free per entry, the identification field type in
    // bits 6 and 7.
    response[7] = static_cast<uint8_t>(static_cast<uint8_t>(habits.idField) << 6);
    return response;
}

XcpSlave::Packet XcpSlave::getDaqResolutionInfo() const {
    const SlaveHabits& habits = config_.habits;
    Packet response = positive(8);
    response[1] = 1;  // granularity of DAQ entries: bytes
    response[2] = MAX_ODT_ENTRY_SIZE;
    response[3] = 1;  // granularity of STIM entries
    response[4] = 0;  // no STIM
    response[5] = static_cast<uint8_t>((habits.timestampUnit << 4) | habits.timestampBytes);
    put16(&response[6], habits.timestampTicks);
    return response;
}

XcpSlave::Packet XcpSlave::getDaqEventInfo(Command command) {
    const uint16_t number = get16(&command[2]);
    if (number >= config_.events.size()) return errorPacket(ERR_OUT_OF_RANGE);
    const EventChannel& channel = config_.events[number];
    const TimeCycle cycle = timeCycleOf(channel);
    mtaExtension_ = 0;
    mtaAddress_ = eventNames_[number].address;
    Packet response = positive(7);
    response[1] = EVENT_PROPERTY_DAQ;  // consistency per ODT
    response[2] = 0xFF;                // any number of DAQ lists
    response[3] = static_cast<uint8_t>(std::min<uint32_t>(eventNames_[number].length, 0xFF));
    response[4] = cycle.cycle;
    response[5] = cycle.unit;
    response[6] = channel.priority;
    return response;
}

XcpSlave::Packet XcpSlave::result(MaybeError error) const {
    return error ? errorPacket(*error) : positive();
}

XcpSlave::Packet XcpSlave::daqCommand(Command command) {
    const size_t maxDto = config_.maxDto;
    switch (command[0]) {
        case CC_FREE_DAQ:
            return result(daq_.freeDaq());
        case CC_ALLOC_DAQ:
            return result(daq_.allocDaq(get16(&command[2])));
        case CC_ALLOC_ODT:
            return result(daq_.allocOdt(get16(&command[2]), command[4]));
        case CC_ALLOC_ODT_ENTRY:
            return result(daq_.allocOdtEntry(get16(&command[2]), command[4], command[5]));
        case CC_SET_DAQ_PTR:
            return result(daq_.setDaqPtr(get16(&command[2]), command[4], command[5]));
        case CC_WRITE_DAQ:
            return result(daq_.writeDaq(command[1], command[2], command[3], get32(&command[4]),
                                        memory_, maxDto));
        case CC_SET_DAQ_LIST_MODE:
            return result(daq_.setDaqListMode(
                command[1], get16(&command[2]), get16(&command[4]), command[6], command[7],
                config_.events.size(),
                [this](uint32_t address) { return fixedEventAt(address, config_.specBenchList); }));
        case CC_START_STOP_DAQ_LIST: {
            const uint16_t list = get16(&command[2]);
            if (MaybeError error = daq_.startStopDaqList(command[1], list, maxDto))
                return errorPacket(*error);
            // With relative ODT numbers every list's first PID is 0; with absolute ones it is
            // the absolute number of the list's first ODT.
            Packet response = positive(2);
            response[1] = daq_.firstPid(list);
            return response;
        }
        case CC_START_STOP_SYNCH:
            return result(daq_.startStopSynch(command[1], maxDto));
        default:
            return errorPacket(ERR_CMD_UNKNOWN);
    }
}

}  // namespace ecusim
