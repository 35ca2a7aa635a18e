#include "xcp_master/daq_message_rewriter.h"

#include <algorithm>

#include "xcp_wire/daq_header.h"
#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace xcptask {
namespace {

using xcp::IdentificationField;

constexpr int kDecoderPacketHeaderBytes = 2;
constexpr int kDecoderTimestampBytes = 4;

std::string durationText(uint64_t ns) {
    static const struct {
        uint64_t ns;
        const char* unit;
    } units[] = {{1000000000, "s"}, {1000000, "ms"}, {1000, "us"}, {1, "ns"}};
    for (const auto& u : units) {
        if (ns >= u.ns && ns % u.ns == 0) return std::to_string(ns / u.ns) + " " + u.unit;
    }
    return std::to_string(ns) + " ns";
}

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int SlaveDaqLayout::headerBytes() const {
    return static_cast<int>(xcp_wire::identification_field_size(idField));
}

uint64_t SlaveDaqLayout::counterPeriodNs() const {
    const uint64_t ticks = uint64_t{1} << (8 * timestampBytes);
    return tickNs > UINT64_MAX / ticks ? UINT64_MAX : ticks * tickNs;
}

bool SlaveDaqLayout::isDecoderLayout() const {
    return idField == IdentificationField::RelativeOdtAbsoluteDaqByte &&
           byteOrder == xcp::ByteOrder::Intel && timestampBytes == kDecoderTimestampBytes &&
           tickNs == 1 && firstDynamicList == 0;
}

std::string SlaveDaqLayout::describe() const {
    const bool multiByteFields = timestampBytes > 1 ||
                                 idField == IdentificationField::RelativeOdtAbsoluteDaqWord ||
                                 idField == IdentificationField::RelativeOdtAbsoluteDaqWordAligned;
    return xcp::identificationFieldName(idField) + ", " + std::to_string(timestampBytes) +
           "-byte timestamps of " + durationText(tickNs) +
           (byteOrder == xcp::ByteOrder::Motorola && multiByteFields
                ? ", most significant byte first"
                : "") +
           (firstDynamicList != 0
                ? ", dynamic lists from " + std::to_string(firstDynamicList) + " on"
                : "");
}

DaqMessageRewriter::DaqMessageRewriter(const SlaveDaqLayout& layout, const MeasurementPlan& plan,
                                       const std::vector<uint8_t>& firstPids, int fillBytes)
    : layout_(layout), lengths_(plan, layout.headerBytes(), layout.timestampBytes, fillBytes) {
    counterPeriod_ = uint64_t{1} << (8 * layout_.timestampBytes);
    counterMask_ = counterPeriod_ - 1;
    for (size_t i = 0; i < plan.lists.size(); ++i) {
        const PlannedList& planned = plan.lists[i];
        if (planned.daqList < 0 || planned.daqList >= static_cast<int>(lists_.size())) continue;
        ListState& list = lists_[static_cast<size_t>(planned.daqList)];
        list.planned = true;
        list.wrapsByHostClock =
            planned.eventPeriodNs == 0 || planned.eventPeriodNs >= layout_.counterPeriodNs() / 2;
        for (const PackedOdt& odt : planned.odts) list.odtBytes.push_back(odt.bytes);
        if (i < firstPids.size()) {
            for (size_t o = 0; o < planned.odts.size(); ++o) {
                const size_t pid = firstPids[i] + o;
                if (pid <= xcp_wire::LAST_DAQ_PID) {
                    byPid_[pid] = Target{planned.daqList, static_cast<int>(o)};
                }
            }
        }
    }
}

bool DaqMessageRewriter::place(const uint8_t* packet, uint64_t length, Target& target) const {
    const auto header = static_cast<uint64_t>(layout_.headerBytes());
    if (length < header) return false;
    if (layout_.idField == IdentificationField::AbsoluteOdt) {
        target = byPid_[packet[0]];
        return target.list >= 0;
    }
    uint32_t slaveList = 0;
    switch (layout_.idField) {
        case IdentificationField::RelativeOdtAbsoluteDaqByte:
            slaveList = packet[1];
            break;
        case IdentificationField::RelativeOdtAbsoluteDaqWord:
        case IdentificationField::RelativeOdtAbsoluteDaqWordAligned: {
            const uint8_t* word = packet + header - 2;
            slaveList = layout_.byteOrder == xcp::ByteOrder::Intel
                            ? static_cast<uint32_t>(word[0] | (word[1] << 8))
                            : static_cast<uint32_t>((word[0] << 8) | word[1]);
            break;
        }
        case IdentificationField::AbsoluteOdt:
            break;
    }
    const auto first = static_cast<uint32_t>(layout_.firstDynamicList);
    if (slaveList < first || slaveList - first >= lists_.size()) return false;
    target.list = static_cast<int>(slaveList - first);
    target.odt = packet[0];
    return lists_[static_cast<size_t>(target.list)].planned;
}

uint32_t DaqMessageRewriter::readTimestamp(const uint8_t* at) const {
    // Like every multi-byte field of a packet, the timestamp is in the slave's byte order.
    const auto size = static_cast<size_t>(layout_.timestampBytes);
    uint32_t raw = 0;
    if (layout_.byteOrder == xcp::ByteOrder::Intel) {
        for (size_t b = size; b-- > 0;) raw = (raw << 8) | static_cast<uint32_t>(at[b]);
    } else {
        for (size_t b = 0; b < size; ++b) raw = (raw << 8) | static_cast<uint32_t>(at[b]);
    }
    return raw;
}

uint32_t DaqMessageRewriter::nanoseconds(ListState& list, uint32_t raw, int64_t hostNowNs) {
    if (!list.seen) {
        list.ticks = raw;
        if (anySeen_) {
            // Place the list's first value in the counter turn that the other lists are in:
            // the one nearest to where their latest value and the host clock put the slave now.
            const int64_t elapsed = std::max<int64_t>(0, hostNowNs - latestHostNs_);
            const uint64_t estimate =
                latestTicks_ + static_cast<uint64_t>(elapsed) / layout_.tickNs;
            if (estimate > raw) {
                const uint64_t turns = (estimate - raw + counterPeriod_ / 2) / counterPeriod_;
                list.ticks = raw + turns * counterPeriod_;
            }
        }
        list.seen = true;
    } else {
        const uint64_t forward = (raw - static_cast<uint64_t>(list.lastRaw)) & counterMask_;
        const uint64_t back = counterPeriod_ - forward;
        // A message that the network delivered late steps back a little; a short step back,
        // seen soon after the previous message, is taken as such rather than as a whole turn.
        const auto hostElapsed =
            static_cast<uint64_t>(std::max<int64_t>(0, hostNowNs - list.lastHostNs));
        const bool late = forward != 0 && back < counterPeriod_ / 8 &&
                          hostElapsed / layout_.tickNs < counterPeriod_ / 2 && list.ticks >= back;
        if (late) {
            list.ticks -= back;
        } else if (list.wrapsByHostClock && hostElapsed > layout_.counterPeriodNs()) {
            list.ticks += stepAcrossWraps(list, static_cast<size_t>(&list - lists_.data()), forward,
                                          hostElapsed);
        } else {
            list.ticks += forward;
        }
    }
    list.lastRaw = raw;
    list.lastHostNs = hostNowNs;
    if (!anySeen_ || list.ticks > latestTicks_) {
        latestTicks_ = list.ticks;
        latestHostNs_ = hostNowNs;
    }
    anySeen_ = true;
    // Only the low 32 bits reach the decoder, which counts their wraps itself.
    return static_cast<uint32_t>(list.ticks * layout_.tickNs);
}

uint64_t DaqMessageRewriter::stepAcrossWraps(ListState& list, size_t index, uint64_t forward,
                                             uint64_t hostElapsedNs) {
    const uint64_t tick = layout_.tickNs;
    const uint64_t periodNs = layout_.counterPeriodNs();
    if (!list.byArrival) {
        // The gap is longer than the period, the counter's step shorter: what is left over is
        // positive, the missed wraps plus the difference of the two samples' arrival delays.
        const uint64_t excess = hostElapsedNs - forward * tick;
        const uint64_t turns = (excess + periodNs / 2) / periodNs;
        const uint64_t counted = turns * periodNs;
        const uint64_t residual = excess > counted ? excess - counted : counted - excess;
        if (residual <= periodNs / 4) return forward + turns * counterPeriod_;
        // Arrival delays that differ by more than a quarter period: the nearest whole number
        // of periods may be the wrong one, now and at any later sample of the list.
        list.byArrival = true;
        listsByArrival_.fetch_or(uint32_t{1} << index, std::memory_order_relaxed);
    }
    stampedByArrival_.fetch_add(1, std::memory_order_relaxed);
    return (hostElapsedNs + tick / 2) / tick;
}

std::span<const uint8_t> DaqMessageRewriter::rewrite(const uint8_t* datagram, uint64_t length,
                                                     int64_t hostNowNs) {
    if (datagram == nullptr) return {};
    // A message grows by at most 4 bytes (a 1-byte identification field becomes 2, a 1-byte
    // timestamp 4) and takes at least 5: twice the datagram always holds the result. The buffer
    // only grows, so the normal path neither allocates nor clears.
    if (out_.size() < 2 * length + 16) out_.resize(2 * length + 16);
    uint8_t* const begin = out_.data();
    uint8_t* o = begin;
    const auto copyAsReceived = [&o](const uint8_t* from, uint64_t size) {
        std::copy(from, from + size, o);
        o += size;
    };
    const auto header = static_cast<uint64_t>(layout_.headerBytes());
    const auto stampBytes = static_cast<uint64_t>(layout_.timestampBytes);
    xcp_wire::MessageWalk walk(datagram, static_cast<size_t>(length));
    xcp_wire::Message received;
    while (walk.next(received)) {
        const uint8_t* message = received.header;
        const uint8_t* packet = received.packet;
        const uint64_t len = received.length;
        if (!xcp_wire::is_daq(packet[0])) {
            copyAsReceived(message, xcp_wire::MESSAGE_HEADER_SIZE + len);
            continue;
        }
        if (len < header) {
            ++malformed_;
            continue;
        }
        Target target;
        if (!place(packet, len, target)) {
            ++dropped_;
            continue;
        }
        ListState& list = lists_[static_cast<size_t>(target.list)];
        if (target.odt < 0 || static_cast<size_t>(target.odt) >= list.odtBytes.size()) {
            ++dropped_;
            continue;
        }
        // Checked before the timestamp is read: a malformed message must not move the time.
        if (lengths_.fit(target.list, target.odt, len) != DaqMessageLengths::Fit::Fits) {
            ++malformed_;
            continue;
        }
        const bool stamped = target.odt == 0;
        uint64_t valuesAt = header;
        uint32_t ns = 0;
        if (stamped) {
            ns = nanoseconds(list, readTimestamp(packet + header), hostNowNs);
            valuesAt += stampBytes;
        }
        const uint64_t values = std::min<uint64_t>(
            len - valuesAt, static_cast<uint64_t>(list.odtBytes[static_cast<size_t>(target.odt)]));
        const uint64_t newLength =
            kDecoderPacketHeaderBytes + (stamped ? kDecoderTimestampBytes : 0) + values;
        putLe16(o, static_cast<uint16_t>(newLength));
        o[2] = message[2];  // CTR as received
        o[3] = message[3];
        o[4] = static_cast<uint8_t>(target.odt);
        o[5] = static_cast<uint8_t>(target.list);
        o += 6;
        if (stamped) {
            for (int b = 0; b < 4; ++b) *o++ = static_cast<uint8_t>(ns >> (8 * b));
        }
        o = std::copy(packet + valuesAt, packet + valuesAt + values, o);
    }
    // What the walk did not take (a cut message or header, a LEN 0 and what follows it) goes on
    // as received: the intake behind stops its walk at the same place.
    copyAsReceived(walk.rest().data(), walk.rest().size());
    return {begin, static_cast<size_t>(o - begin)};
}

}  // namespace xcptask
