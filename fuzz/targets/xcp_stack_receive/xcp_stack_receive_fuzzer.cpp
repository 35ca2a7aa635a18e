// Received datagrams through the XCP stack stand-in's splitting and packet hand-over, without a
// socket. Each input is handed over twice: once with a DAQ handler set, once without (the DAQ
// datagram is then queued for xcpGetFrame). What comes out is compared with a walk of the
// datagram's messages made here: the PIDs reported (those of 0xFC and up one by one, a DAQ
// datagram's packets once, by a PID below 0xC0), every packet of PID 0xFC and up kept whole with
// its CTR and fetch code, the DAQ datagram (or one ending in a cut DAQ message) handed on whole
// exactly once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xcp_stack/standin/xcp_stack_standin.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct Message {
    std::size_t start;  // offset of the header in the datagram
    uint16_t length;    // LEN
    uint16_t counter;   // CTR
    uint8_t pid;
};

struct Walk {
    std::vector<Message> messages;  // every message with a packet, in order
    bool cut = false;
    bool holdsDaq = false;
    bool routed = false;  // holds a DAQ packet, or ends in a cut message with a DAQ PID
};

bool isDaq(uint8_t pid) { return pid <= 0xFB; }

// LEN and CTR little-endian in front of each packet; a message that does not fit ends the walk
// as cut, a message with LEN 0 ends it without.
Walk walkMessages(const uint8_t* data, std::size_t size) {
    Walk walk;
    std::size_t position = 0;
    while (position < size) {
        if (size - position < 4) {
            walk.cut = true;
            break;
        }
        const uint16_t length = static_cast<uint16_t>(data[position] | data[position + 1] << 8);
        if (length == 0) break;
        const uint16_t counter =
            static_cast<uint16_t>(data[position + 2] | data[position + 3] << 8);
        if (length > size - position - 4) {
            walk.cut = true;
            walk.routed = size - position > 4 && isDaq(data[position + 4]);
            break;
        }
        const uint8_t pid = data[position + 4];
        walk.messages.push_back({position, length, counter, pid});
        walk.holdsDaq = walk.holdsDaq || isDaq(pid);
        position += 4 + length;
    }
    walk.routed = walk.routed || walk.holdsDaq;
    return walk;
}

int fetchCodeFor(uint8_t pid) {
    if (pid == 0xFD) return XCP_STANDIN_EVENT;
    return XCP_STANDIN_OK;
}

int groupFor(uint8_t pid) {
    if (pid == 0xFC) return XCP_STANDIN_GROUP_SERVICE_REQUEST;
    if (pid == 0xFF) return XCP_STANDIN_GROUP_RESPONSE;
    if (pid == 0xFE) return XCP_STANDIN_GROUP_ERROR;
    if (isDaq(pid)) return XCP_STANDIN_GROUP_DAQ;
    return XCP_STANDIN_GROUP_NOT_PASSED_ON;
}

struct Handed {
    std::vector<std::vector<uint8_t>> datagrams;
};

void captureDatagram(const uint8_t* datagram, uint64_t length, void* context) {
    static_cast<Handed*>(context)->datagrams.emplace_back(datagram, datagram + length);
}

xcp_standin_counters counters() {
    xcp_standin_counters out{};
    xcp_standin_get_counters(&out);
    return out;
}

// Every PID of 0xFC and up, and the first DAQ PID once for the datagram (0x00 for one of 0xC0 or
// more, which the transport would count as a response), in datagram order.
void checkReportedPids(const Walk& walk) {
    bool daqReported = false;
    for (const Message& message : walk.messages) {
        uint8_t expected = message.pid;
        if (isDaq(message.pid)) {
            if (daqReported) continue;
            daqReported = true;
            if (expected >= 0xC0) expected = 0x00;
        }
        uint8_t pid = 0;
        check(xcpTransportRx(&pid) == XCP_STANDIN_OK && pid == expected);
    }
    // Every PID told and no socket behind them.
    uint8_t pid = 0;
    check(xcpTransportRx(&pid) == XCP_STANDIN_NOT_READY);
}

// Fetches what was kept: the newest XCP_STANDIN_KEPT_PACKETS_MAX packets of PID 0xFC and up.
void checkKeptPackets(const uint8_t* data, const Walk& walk) {
    std::vector<const Message*> kept;
    for (const Message& message : walk.messages) {
        if (!isDaq(message.pid)) kept.push_back(&message);
    }
    const xcp_standin_counters seen = counters();
    check(seen.packetsKept == kept.size());
    const std::size_t dropped =
        kept.size() > XCP_STANDIN_KEPT_PACKETS_MAX ? kept.size() - XCP_STANDIN_KEPT_PACKETS_MAX : 0;
    check(seen.keptPacketsDropped == dropped);
    for (std::size_t i = dropped; i < kept.size(); ++i) {
        const Message& expected = *kept[i];
        uint8_t* buffer = nullptr;
        uint64_t bufferLength = 0, counter = 0, behind = 0, offset = 0, length = 0;
        const int code =
            xcpTransportRxPacketGet(0, &buffer, &bufferLength, &counter, &behind, &offset, &length);
        check(code == fetchCodeFor(expected.pid));
        check(buffer != nullptr && offset == 4 && length == expected.length &&
              bufferLength == 4u + expected.length);
        check(std::memcmp(buffer, data + expected.start, bufferLength) == 0);
        check(counter == expected.counter && behind == kept.size() - 1 - i);
        uint8_t pid = 0;
        check(xcpIndentifyPacketGroupId(buffer + offset, length, &pid) == groupFor(expected.pid) &&
              pid == expected.pid);
        xcpMemFree(buffer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xcp_standin_reset();
    Handed handed;
    xcp_standin_set_daq_handler(&captureDatagram, &handed);
    const int accepted = xcp_standin_receive_datagram(data, size);
    if (size > 65536) {
        check(accepted == XCP_STANDIN_TOO_LONG && counters().datagramsTooLarge == 1);
        return 0;
    }
    check(accepted == XCP_STANDIN_OK);
    const Walk walk = walkMessages(data, size);

    check(handed.datagrams.size() == (walk.routed ? 1u : 0u));
    if (walk.routed) {
        check(handed.datagrams[0].size() == size &&
              std::equal(handed.datagrams[0].begin(), handed.datagrams[0].end(), data));
    }
    const xcp_standin_counters first = counters();
    check(first.datagramsReceived == 1 && first.messagesCut == (walk.cut ? 1u : 0u));
    check(first.daqDatagramsHandled == handed.datagrams.size() && first.daqDatagramsQueued == 0);
    checkReportedPids(walk);
    checkKeptPackets(data, walk);

    // The same datagram without a handler: queued for xcpGetFrame instead.
    xcp_standin_reset();
    check(xcp_standin_receive_datagram(data, size) == XCP_STANDIN_OK);
    check(handed.datagrams.size() == (walk.routed ? 1u : 0u));
    check(counters().daqDatagramsQueued == (walk.routed ? 1u : 0u));
    if (walk.routed) {
        uint8_t* buffer = nullptr;
        uint64_t length = 0;
        check(xcpGetFrame(&buffer, &length) == XCP_STANDIN_OK && buffer != nullptr &&
              length == size && std::memcmp(buffer, data, size) == 0);
        xcpMemFree(buffer);
    }
    checkReportedPids(walk);
    xcp_standin_reset();
    return 0;
}
