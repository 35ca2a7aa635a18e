// Splits a received datagram into XCP-on-Ethernet messages and queues its DAQ packets.
//
// What it accepts: one or more messages back to back, each a 4-byte header (LEN, CTR, both
// little-endian) and LEN packet bytes. It reads only inside [buffer, buffer + length): a message
// whose header or packet runs past the end is dropped silently and ends the walk; a message with
// LEN 0 carries no packet and is skipped; a SERV packet without its request code is dropped. CTR
// is not checked.
#include <iostream>

#include "xcp_daq/frame_recorder.h"
#include "xcp_daq/measlink_internal.h"

namespace {

using measlink_internal::LAST_DAQ_PID;
using measlink_internal::SERV_PID;
using measlink_internal::XCP_ETH_HEADER_SIZE;

constexpr uint8_t SERV_RESET_REQUEST = 0x00;

void reportServiceRequest(const uint8_t* packet, uint64_t size) {
    if (size < 2) return;
    // One write per line, so that lines of concurrent producers do not interleave.
    std::cout << (packet[1] == SERV_RESET_REQUEST ? "Service Request Reset \n"
                                                  : "Server Request Text \n")
              << std::flush;
}

}  // namespace

extern "C" MEASLINK_API void measlink_push_frame(const uint8_t* buffer, uint64_t length) {
    if (buffer == nullptr) return;
    uint64_t offset = 0;
    while (length - offset >= XCP_ETH_HEADER_SIZE) {
        const uint64_t packetSize =
            static_cast<uint64_t>(buffer[offset]) | static_cast<uint64_t>(buffer[offset + 1]) << 8;
        const uint64_t packetStart = offset + XCP_ETH_HEADER_SIZE;
        if (packetSize > length - packetStart) return;  // cut message
        const uint8_t* packet = buffer + packetStart;
        offset = packetStart + packetSize;
        if (packetSize == 0) continue;

        if (packet[0] <= LAST_DAQ_PID) {
            if (measlink_internal::frameRecordingActive.load(std::memory_order_relaxed)) {
                measlink_internal::recordFrame(packet, packetSize);
            }
            XCPFrameBuffer.push(packet, packet + packetSize);
        } else if (packet[0] == SERV_PID) {
            reportServiceRequest(packet, packetSize);
        }
    }
}
