#include "tools/ecu_sim/daq_sampler.h"

#include <algorithm>
#include <cstring>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/daq_config.h"
#include "tools/ecu_sim/memory_image.h"

namespace ecusim {

namespace {

// The sizes of the A2L types as fixed-size copies, which the compiler turns into single moves;
// a call of the general copy costs more than the copying of a few bytes.
inline void copyEntry(const uint8_t* from, size_t size, uint8_t* to) {
    switch (size) {
        case 1:
            *to = *from;
            break;
        case 2:
            std::memcpy(to, from, 2);
            break;
        case 4:
            std::memcpy(to, from, 4);
            break;
        case 8:
            std::memcpy(to, from, 8);
            break;
        default:
            std::memcpy(to, from, size);
            break;
    }
}

}  // namespace

size_t sampleEventCycle(uint16_t channel, uint64_t t, DaqConfig& daq, MemoryImage& memory,
                        PacketSink& sink, std::span<ListCounters> counters) {
    size_t packets = 0;
    auto& lists = daq.lists();
    for (size_t number = 0; number < lists.size(); ++number) {
        DaqList& list = lists[number];
        if (!list.running || list.eventChannel != channel) continue;
        if (list.eventCycles++ % list.prescaler != 0) continue;
        memory.refreshSignals(t, list.signalMask);
        if (number < counters.size()) ++counters[number].samples;
        for (size_t odt = 0; odt < list.odts.size(); ++odt) {
            const size_t size = list.packetSize(odt);
            uint8_t* packet = sink.reservePacket(size);
            if (packet == nullptr) continue;
            uint8_t* out = packet;
            *out++ = static_cast<uint8_t>(odt);
            *out++ = static_cast<uint8_t>(number);
            if (odt == 0 && list.timestamped()) {
                putLittleEndian32(out, static_cast<uint32_t>(t));
                out += DAQ_TIMESTAMP_SIZE;
            }
            for (const OdtEntry& entry : list.odts[odt].entries) {
                // WRITE_DAQ accepted only entries inside the image; zeros keep the layout should
                // that ever not hold.
                const uint8_t* bytes = memory.bytes(entry.extension, entry.address, entry.size);
                if (bytes != nullptr) {
                    copyEntry(bytes, entry.size, out);
                } else {
                    std::fill(out, out + entry.size, uint8_t{0});
                }
                out += entry.size;
            }
            ++packets;
            if (number < counters.size()) ++counters[number].messages;
        }
    }
    return packets;
}

}  // namespace ecusim
