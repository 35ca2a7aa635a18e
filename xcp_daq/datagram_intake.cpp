// Splits a received datagram into XCP-on-Ethernet messages and queues its DAQ packets.
//
// What it accepts: one or more messages back to back, each a 4-byte header (LEN, CTR, both
// little-endian) and LEN packet bytes, walked by xcp_wire's MessageWalk, which reads only inside
// [buffer, buffer + length): a message with LEN 0, or whose header or packet runs past the end,
// ends the walk, and it and the rest of the datagram are dropped silently; a SERV packet without
// its request code is dropped. CTR is not checked. A DAQ packet that the frame queue refuses (its
// bound, or no memory) is counted and reported; its service-request and refusal lines are
// rate-limited (path_diagnostics.h).
//
// A datagram's DAQ packets are copied into frames first, outside the queue's lock, in vectors
// that the queue's pool gave this thread for them, and then handed over together under one lock
// (FrameBatch, pushBatch), in datagram order.
#include <exception>
#include <string>
#include <vector>

#include "xcp_daq/frame_recorder.h"
#include "xcp_daq/measlink_internal.h"
#include "xcp_daq/path_diagnostics.h"
#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace {

using measlink_internal::FrameMessage;
using measlink_internal::LAST_DAQ_PID;
// The library's own border, narrower than the protocol's; the master and the stack stand-in
// count by the same one.
static_assert(LAST_DAQ_PID == xcp_wire::LAST_MEASURED_DAQ_PID);

constexpr uint8_t SERV_RESET_REQUEST = 0x00;

void reportServiceRequest(const uint8_t* packet, uint64_t size) {
    if (size < 2) return;
    if (!measlink_internal::frameMessageDue(FrameMessage::ServiceRequest)) return;
    // The trailing blank is part of each line.
    measlink_internal::printFrameMessage(
        FrameMessage::ServiceRequest,
        packet[1] == SERV_RESET_REQUEST ? "Service Request Reset " : "Server Request Text ");
}

using Frame = std::vector<uint8_t>;

// This producer thread's frames of the datagram being split, and its spare vectors.
thread_local FrameBatch<Frame> batch;

void reportRefused(uint64_t size, FramePush reason) {
    measlink_internal::framesRefused.fetch_add(1, std::memory_order_relaxed);
    measlink_internal::reportFrameMessage(FrameMessage::QueueRefused, [&] {
        return reason == FramePush::RefusedFull
                   ? "Frame queue full (limit " + std::to_string(XCPFrameBuffer.limit()) +
                         " bytes): frame of " + std::to_string(size) + " bytes refused"
                   : "Frame queue: no memory for a frame of " + std::to_string(size) +
                         " bytes: frame refused";
    });
}

void queueFrame(const uint8_t* packet, uint64_t size) {
    if (!batch.add(packet, packet + size)) reportRefused(size, FramePush::RefusedNoMemory);
}

// Hands the frames built so far to the queue and reports the ones it refused.
void handOver() {
    if (batch.empty()) return;
    XCPFrameBuffer.pushBatch(batch);
    for (std::size_t i = 0; i < batch.handedOver(); ++i) {
        const FramePush result = batch.result(i);
        if (result != FramePush::Queued) reportRefused(batch.length(i), result);
    }
    batch.restart();
}

void splitDatagram(const uint8_t* buffer, uint64_t length) {
    xcp_wire::MessageWalk walk(buffer, static_cast<std::size_t>(length));
    xcp_wire::Message message;
    while (walk.next(message)) {
        const uint8_t* packet = message.packet;
        const uint64_t packetSize = message.length;
        if (packet[0] <= LAST_DAQ_PID) {
            if (measlink_internal::frameRecordingActive.load(std::memory_order_relaxed)) {
                measlink_internal::recordFrame(packet, packetSize);
            }
            queueFrame(packet, packetSize);
        } else if (packet[0] == xcp_wire::PID_SERV) {
            reportServiceRequest(packet, packetSize);
        }
    }
}

}  // namespace

// Called from C (the XCP stack's receive path): nothing may unwind out of it. An exception (a
// lock that fails, no memory for the recorder's block) costs the rest of the datagram, is
// counted and reported once.
extern "C" MEASLINK_API void measlink_push_frame(const uint8_t* buffer, uint64_t length) noexcept {
    if (buffer == nullptr) return;
    try {
        splitDatagram(buffer, length);
    } catch (const std::exception& e) {
        measlink_internal::noteException("measlink_push_frame", e.what());
    } catch (...) {
        measlink_internal::noteException("measlink_push_frame", nullptr);
    }
    // The frames built before an exception are queued all the same.
    try {
        handOver();
    } catch (const std::exception& e) {
        measlink_internal::noteException("measlink_push_frame", e.what());
    } catch (...) {
        measlink_internal::noteException("measlink_push_frame", nullptr);
    }
}
