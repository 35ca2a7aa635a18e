// Handing over: kept packets (xcpTransportRxPacketGet), their classification
// (xcpIndentifyPacketGroupId), queued DAQ datagrams (xcpGetFrame) and the release of every buffer
// handed over (xcpMemFree).
#include "xcp_stack/standin/standin_state.h"

#include <chrono>
#include <cstdlib>

#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

using namespace xcp_standin_internal;

namespace {

// Only packets from 0xFC up are kept: DAQ packets (0x00 to 0xFB) take the DAQ route.
int code_for_pid(uint8_t pid) {
    if (pid == xcp_wire::PID_EV) return XCP_STANDIN_EVENT;
    return XCP_STANDIN_OK;
}

template <typename Predicate>
bool wait_for(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              int milliseconds, Predicate ready) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return condition.wait_until(lock, deadline, ready);
}

// The CTR of the message that the calling thread's last fetch handed over, and whether one did.
thread_local bool lastFetchCounted = false;
thread_local uint16_t lastFetchCounter = 0;

}  // namespace

int xcp_standin_last_fetched_counter(uint16_t* ctr) {
    if (ctr == nullptr || !lastFetchCounted) return 0;
    *ctr = lastFetchCounter;
    return 1;
}

// Hands over the oldest kept packet as the whole message (header included): the packet starts at
// offset 4. reserved1 receives the message's CTR, reserved2 the number of packets still kept
// behind it. Waits up to XCP_STANDIN_FETCH_WAIT_MS when nothing is kept.
int xcpTransportRxPacketGet(int channel, uint8_t** buffer, uint64_t* bufferLength,
                            uint64_t* reserved1, uint64_t* reserved2, uint64_t* packetOffset,
                            uint64_t* packetLength) {
    if (buffer == nullptr || bufferLength == nullptr || packetOffset == nullptr ||
        packetLength == nullptr) {
        return XCP_STANDIN_BAD_ARGUMENT;
    }
    *buffer = nullptr;
    *bufferLength = *packetOffset = *packetLength = 0;
    if (reserved1 != nullptr) *reserved1 = 0;
    if (reserved2 != nullptr) *reserved2 = 0;
    if (channel < 0 || channel > 2) return XCP_STANDIN_BAD_ARGUMENT;
    // Everything arrives on channel 0; channels 1 and 2 never hold a packet.
    if (channel != 0) return XCP_STANDIN_NOTHING;

    StackState& stack = state();
    std::unique_lock<std::mutex> lock(stack.keptMutex);
    const uint64_t generation = stack.keptGeneration;
    const bool found = wait_for(stack.keptCv, lock, XCP_STANDIN_FETCH_WAIT_MS, [&] {
        return !stack.kept.empty() || stack.keptGeneration != generation;
    });
    if (!found || stack.kept.empty()) return XCP_STANDIN_NOTHING;
    const OwnedBytes message = stack.kept.front();
    stack.kept.pop_front();
    const uint64_t behind = stack.kept.size();
    lock.unlock();

    *buffer = message.bytes;
    *bufferLength = message.size;
    *packetOffset = xcp_wire::MESSAGE_HEADER_SIZE;
    *packetLength = message.size - xcp_wire::MESSAGE_HEADER_SIZE;
    lastFetchCounter = static_cast<uint16_t>(message.bytes[2] | (message.bytes[3] << 8));
    lastFetchCounted = true;
    if (reserved1 != nullptr) *reserved1 = lastFetchCounter;
    if (reserved2 != nullptr) *reserved2 = behind;
    count(stack.counters.buffersHandedOver);
    return code_for_pid(message.bytes[xcp_wire::MESSAGE_HEADER_SIZE]);
}

int xcpIndentifyPacketGroupId(const uint8_t* packet, uint64_t length, uint8_t* pid) {
    const uint8_t first = (packet != nullptr && length != 0) ? packet[0] : 0;
    if (pid != nullptr) *pid = first;
    if (packet == nullptr || length == 0) return XCP_STANDIN_GROUP_NOT_PASSED_ON;
    if (first == xcp_wire::PID_SERV) return XCP_STANDIN_GROUP_SERVICE_REQUEST;
    if (first == xcp_wire::PID_RES) return XCP_STANDIN_GROUP_RESPONSE;
    if (first == xcp_wire::PID_ERR) return XCP_STANDIN_GROUP_ERROR;
    if (xcp_wire::is_daq(first)) return XCP_STANDIN_GROUP_DAQ;
    return XCP_STANDIN_GROUP_NOT_PASSED_ON;
}

// Hands over the oldest queued DAQ datagram, whole. Waits up to XCP_STANDIN_RX_WAIT_MS when none
// is queued, so that a pump calling it in a loop does not spin. Never hands over an empty buffer.
int xcpGetFrame(uint8_t** buffer, uint64_t* length) {
    if (buffer == nullptr || length == nullptr) return XCP_STANDIN_BAD_ARGUMENT;
    *buffer = nullptr;
    *length = 0;
    StackState& stack = state();
    std::unique_lock<std::mutex> lock(stack.frameMutex);
    const uint64_t generation = stack.frameGeneration;
    const bool found = wait_for(stack.frameCv, lock, XCP_STANDIN_RX_WAIT_MS, [&] {
        return !stack.frames.empty() || stack.frameGeneration != generation;
    });
    if (!found || stack.frames.empty()) return XCP_STANDIN_NOTHING;
    const OwnedBytes datagram = stack.frames.front();
    stack.frames.pop_front();
    stack.frameBytes -= datagram.size;
    lock.unlock();
    *buffer = datagram.bytes;
    *length = datagram.size;
    count(stack.counters.buffersHandedOver);
    return XCP_STANDIN_OK;
}

void xcpMemFree(void* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer);
    count(state().counters.buffersReleased);
}
