// Command packets as a master builds them, for tests, benchmarks and demos that drive the
// simulator. Multi-byte fields go in the byte order given (the ECU's, which CONNECT reports).
#ifndef ECUSIM_XCP_COMMANDS_H
#define ECUSIM_XCP_COMMANDS_H

#include <cstdint>
#include <vector>

#include "tools/ecu_sim/byte_order.h"

namespace ecusim::commands {

using Packet = std::vector<uint8_t>;

Packet connect(uint8_t mode = 0);
// A command that is its code alone: DISCONNECT, GET_STATUS, SYNCH, GET_COMM_MODE_INFO,
// GET_DAQ_CLOCK, GET_DAQ_PROCESSOR_INFO, GET_DAQ_RESOLUTION_INFO, FREE_DAQ.
Packet plain(uint8_t code);
Packet getId(uint8_t type);
Packet setMta(uint32_t address, uint8_t extension, ByteOrder order);
Packet upload(uint8_t size);
Packet shortUpload(uint8_t size, uint32_t address, uint8_t extension, ByteOrder order);
Packet getDaqEventInfo(uint16_t channel, ByteOrder order);
Packet allocDaq(uint16_t count, ByteOrder order);
Packet allocOdt(uint16_t list, uint8_t count, ByteOrder order);
Packet allocOdtEntry(uint16_t list, uint8_t odt, uint8_t count, ByteOrder order);
Packet setDaqPtr(uint16_t list, uint8_t odt, uint8_t entry, ByteOrder order);
Packet writeDaq(uint8_t size, uint32_t address, ByteOrder order, uint8_t extension = 0,
                uint8_t bitOffset = 0xFF);
Packet setDaqListMode(uint8_t mode, uint16_t list, uint16_t channel, uint8_t prescaler,
                      uint8_t priority, ByteOrder order);
Packet startStopDaqList(uint8_t mode, uint16_t list, ByteOrder order);
Packet startStopSynch(uint8_t mode);

// One XCP-on-Ethernet message: LEN, CTR, packet.
std::vector<uint8_t> frame(const Packet& packet, uint16_t ctr);

}  // namespace ecusim::commands

#endif
