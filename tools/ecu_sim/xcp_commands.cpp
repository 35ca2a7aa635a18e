#include "tools/ecu_sim/xcp_commands.h"

#include "tools/ecu_sim/eth_frame.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim::commands {

using namespace xcp;

namespace {

void put16(Packet& packet, size_t at, uint16_t value, ByteOrder order) {
    putUnsigned(&packet[at], value, order);
}
void put32(Packet& packet, size_t at, uint32_t value, ByteOrder order) {
    putUnsigned(&packet[at], value, order);
}

}  // namespace

Packet connect(uint8_t mode) { return {CC_CONNECT, mode}; }
Packet plain(uint8_t code) { return {code}; }
Packet getId(uint8_t type) { return {CC_GET_ID, type}; }

Packet setMta(uint32_t address, uint8_t extension, ByteOrder order) {
    Packet packet{CC_SET_MTA, 0, 0, extension, 0, 0, 0, 0};
    put32(packet, 4, address, order);
    return packet;
}

Packet upload(uint8_t size) { return {CC_UPLOAD, size}; }

Packet shortUpload(uint8_t size, uint32_t address, uint8_t extension, ByteOrder order) {
    Packet packet{CC_SHORT_UPLOAD, size, 0, extension, 0, 0, 0, 0};
    put32(packet, 4, address, order);
    return packet;
}

Packet getDaqEventInfo(uint16_t channel, ByteOrder order) {
    Packet packet{CC_GET_DAQ_EVENT_INFO, 0, 0, 0};
    put16(packet, 2, channel, order);
    return packet;
}

Packet allocDaq(uint16_t count, ByteOrder order) {
    Packet packet{CC_ALLOC_DAQ, 0, 0, 0};
    put16(packet, 2, count, order);
    return packet;
}

Packet allocOdt(uint16_t list, uint8_t count, ByteOrder order) {
    Packet packet{CC_ALLOC_ODT, 0, 0, 0, count};
    put16(packet, 2, list, order);
    return packet;
}

Packet allocOdtEntry(uint16_t list, uint8_t odt, uint8_t count, ByteOrder order) {
    Packet packet{CC_ALLOC_ODT_ENTRY, 0, 0, 0, odt, count};
    put16(packet, 2, list, order);
    return packet;
}

Packet setDaqPtr(uint16_t list, uint8_t odt, uint8_t entry, ByteOrder order) {
    Packet packet{CC_SET_DAQ_PTR, 0, 0, 0, odt, entry};
    put16(packet, 2, list, order);
    return packet;
}

Packet writeDaq(uint8_t size, uint32_t address, ByteOrder order, uint8_t extension,
                uint8_t bitOffset) {
    Packet packet{CC_WRITE_DAQ, bitOffset, size, extension, 0, 0, 0, 0};
    put32(packet, 4, address, order);
    return packet;
}

Packet setDaqListMode(uint8_t mode, uint16_t list, uint16_t channel, uint8_t prescaler,
                      uint8_t priority, ByteOrder order) {
    Packet packet{CC_SET_DAQ_LIST_MODE, mode, 0, 0, 0, 0, prescaler, priority};
    put16(packet, 2, list, order);
    put16(packet, 4, channel, order);
    return packet;
}

Packet startStopDaqList(uint8_t mode, uint16_t list, ByteOrder order) {
    Packet packet{CC_START_STOP_DAQ_LIST, mode, 0, 0};
    put16(packet, 2, list, order);
    return packet;
}

Packet startStopSynch(uint8_t mode) { return {CC_START_STOP_SYNCH, mode}; }

std::vector<uint8_t> frame(const Packet& packet, uint16_t ctr) {
    std::vector<uint8_t> message(ETH_HEADER_SIZE + packet.size());
    putLittleEndian16(message.data(), static_cast<uint16_t>(packet.size()));
    putLittleEndian16(message.data() + 2, ctr);
    std::copy(packet.begin(), packet.end(), message.begin() + ETH_HEADER_SIZE);
    return message;
}

}  // namespace ecusim::commands
