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

// The identification field of ODT `odt` of list `number`, as the slave's habits lay it out; the
// WORD list number in the ECU's byte order. Returns the bytes written.
size_t writeIdentification(uint8_t* out, const DaqConfig& daq, size_t number, size_t odt,
                           ByteOrder order) {
    const SlaveHabits& habits = daq.habits();
    const auto list = static_cast<uint16_t>(number);
    switch (habits.idField) {
        case IdField::AbsoluteOdt:
            out[0] = static_cast<uint8_t>(daq.firstPid(list) + odt);
            return 1;
        case IdField::RelativeOdtByte:
            out[0] = static_cast<uint8_t>(odt);
            out[1] = static_cast<uint8_t>(number);
            return 2;
        case IdField::RelativeOdtWord:
            out[0] = static_cast<uint8_t>(odt);
            putUnsigned(out + 1, list, order);
            return 3;
        case IdField::RelativeOdtWordAligned:
            out[0] = static_cast<uint8_t>(odt);
            out[1] = 0;  // fill for the alignment
            putUnsigned(out + 2, list, order);
            return 4;
    }
    return 0;
}

// The timestamp in its `size` bytes, in the ECU's byte order like every multi-byte field of a
// packet. Returns the bytes written.
size_t writeTimestamp(uint8_t* out, uint32_t stamp, size_t size, ByteOrder order) {
    for (size_t b = 0; b < size; ++b) {
        const size_t shift = 8 * (order == ByteOrder::Intel ? b : size - 1 - b);
        out[b] = static_cast<uint8_t>(shift < 32 ? stamp >> shift : 0);
    }
    return size;
}

}  // namespace

size_t sampleEventCycle(uint16_t channel, uint64_t t, DaqConfig& daq, MemoryImage& memory,
                        PacketSink& sink, std::span<ListCounters> counters) {
    size_t packets = 0;
    const SlaveHabits& habits = daq.habits();
    auto& lists = daq.lists();
    for (size_t number = 0; number < lists.size(); ++number) {
        DaqList& list = lists[number];
        if (!list.running || list.eventChannel != channel) continue;
        if (list.eventCycles++ % list.prescaler != 0) continue;
        memory.refreshSignals(t, list.signalMask);
        if (number < counters.size()) ++counters[number].samples;
        for (size_t odt = 0; odt < list.odts.size(); ++odt) {
            const size_t size = list.packetSize(odt);
            const size_t padded = habits.paddedSize(size);
            uint8_t* packet = sink.reservePacket(padded);
            if (packet == nullptr) continue;
            uint8_t* out = packet;
            out += writeIdentification(out, daq, number, odt, memory.byteOrder());
            if (odt == 0 && list.timestamped()) {
                out += writeTimestamp(out, habits.timestampOf(t), list.timestampSize,
                                      memory.byteOrder());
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
            // Fill bytes, counted in LEN; a master must never read them as values.
            std::fill(out, packet + padded, uint8_t{0xA5});
            ++packets;
            if (number < counters.size()) ++counters[number].messages;
        }
    }
    return packets;
}

}  // namespace ecusim
