#include "xcp_master/daq_value_shaper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace xcptask {
namespace {

uint64_t load(const uint8_t* at, int size, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        const int from = bigEndian ? i : size - 1 - i;
        value = (value << 8) | at[from];
    }
    return value;
}

void store(uint8_t* at, uint64_t value, int size, bool bigEndian) {
    for (int i = 0; i < size; ++i) {
        const int to = bigEndian ? size - 1 - i : i;
        at[to] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// In the decoder's layout a list's ODT 0 carries a 4-byte timestamp before its values.
constexpr int kDecoderHeader = 2;
constexpr int kDecoderTimestamp = 4;

}  // namespace

float halfToFloat(uint16_t half) {
    const bool negative = (half & 0x8000u) != 0;
    const int exponent = (half >> 10) & 0x1F;
    const int fraction = half & 0x3FF;
    float value = 0.0f;
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(fraction), -24);  // subnormal, or zero
    } else if (exponent == 31) {
        value = fraction == 0 ? std::numeric_limits<float>::infinity()
                              : std::numeric_limits<float>::quiet_NaN();
    } else {
        value = std::ldexp(static_cast<float>(fraction | 0x400), exponent - 25);
    }
    return negative ? -value : value;
}

uint64_t applyBitMask(uint64_t raw, uint64_t mask) {
    if (mask == 0) return 0;
    return (raw & mask) >> std::countr_zero(mask);
}

DaqValueShaper::DaqValueShaper(const MeasurementPlan& plan) {
    for (const PlannedList& list : plan.lists) {
        for (size_t o = 0; o < list.odts.size(); ++o) {
            Odt odt;
            bool shaped = false;
            for (const int index : list.odts[o].signals) {
                const PlannedSignal& s = list.signals[static_cast<size_t>(index)];
                Entry e;
                e.size = s.size;
                e.bigEndian = s.byteOrder == 0;
                e.half = s.measurement.dataType == A2lDataType::Float16;
                e.mask = s.measurement.bitMask;
                shaped = shaped || e.half || e.mask;
                odt.bytes += s.size;
                if (e.half) ++odt.halves;
                odt.entries.push_back(e);
            }
            if (shaped) odts_.emplace(std::make_pair(list.daqList, static_cast<int>(o)), odt);
        }
    }
}

void DaqValueShaper::shapePacket(const Odt& odt, const uint8_t* packet, uint16_t length,
                                 uint16_t counter) {
    // Where the values begin: after the timestamp where the decoder finds one, by the same rule
    // (4 to 7 bytes past the values of ODT 0: the timestamp and up to 3 fill bytes).
    int begin = kDecoderHeader;
    if (packet[0] == 0) {
        const int past = static_cast<int>(length) - kDecoderHeader - odt.bytes;
        if (past >= kDecoderTimestamp && past <= kDecoderTimestamp + 3) begin += kDecoderTimestamp;
    }
    const size_t lenAt = out_.size();
    // Room for the widest result: every half widened by 2 bytes. Written through a pointer: the
    // receive thread shapes every message of every datagram.
    out_.resize(lenAt + xcp_wire::MESSAGE_HEADER_SIZE + length +
                2 * static_cast<size_t>(odt.halves));
    uint8_t* const first = out_.data() + lenAt + xcp_wire::MESSAGE_HEADER_SIZE;
    uint8_t* o = std::copy(packet, packet + std::min<int>(begin, length), first);
    int at = begin;
    for (const Entry& e : odt.entries) {
        if (at + e.size > static_cast<int>(length)) {
            at = length;  // cut within its values: the rest is left out
            break;
        }
        const uint8_t* value = packet + at;
        at += e.size;
        if (e.half) {
            const auto half = static_cast<uint16_t>(load(value, 2, e.bigEndian));
            store(o, std::bit_cast<uint32_t>(halfToFloat(half)), 4, e.bigEndian);
            o += 4;
        } else if (e.mask) {
            store(o, applyBitMask(load(value, e.size, e.bigEndian), *e.mask), e.size, e.bigEndian);
            o += e.size;
        } else {
            o = std::copy(value, value + e.size, o);
        }
    }
    if (at < static_cast<int>(length)) o = std::copy(packet + at, packet + length, o);
    if (static_cast<size_t>(o - first) > xcp_wire::MAX_PACKET_SIZE) {
        // Too long for LEN: the packet goes on as it came (its values then read wrongly, but no
        // longer than any packet of a slave can be).
        o = std::copy(packet, packet + length, first);
    }
    out_.resize(static_cast<size_t>(o - out_.data()));
    const auto len = static_cast<uint16_t>(o - first);
    out_[lenAt] = static_cast<uint8_t>(len);
    out_[lenAt + 1] = static_cast<uint8_t>(len >> 8);
    out_[lenAt + 2] = static_cast<uint8_t>(counter);
    out_[lenAt + 3] = static_cast<uint8_t>(counter >> 8);
}

std::span<const uint8_t> DaqValueShaper::shape(std::span<const uint8_t> datagram) {
    out_.clear();
    xcp_wire::MessageWalk walk(datagram);
    xcp_wire::Message message;
    const uint8_t* rest = datagram.data();
    while (walk.next(message)) {
        rest = message.packet + message.length;
        const auto odt =
            message.length >= kDecoderHeader && xcp_wire::is_measured_daq(message.pid())
                ? odts_.find({message.packet[1], message.pid()})
                : odts_.end();
        if (odt == odts_.end()) {
            out_.insert(out_.end(), message.header, rest);
            continue;
        }
        shapePacket(odt->second, message.packet, message.length, message.counter);
    }
    out_.insert(out_.end(), rest, datagram.data() + datagram.size());
    return out_;
}

}  // namespace xcptask
