// Transport_udp: the receive thread, the response count and its waits, the response ring, and the
// frame hand-over.
#include <cstring>
#include <exception>

#include "transport_udp/stack_buffer.h"
#include "transport_udp/transport_report.h"
#include "transport_udp/transport_udp.h"
#include "xcp_stack/xcp_stack.h"

namespace {

using dgramlink_internal::StackBuffer;

constexpr uint8_t kFirstNonDaqPid = 0xC0;
constexpr uint8_t kServiceRequestPid = 0xFC;
constexpr int kServiceRequestGroup = 0;
constexpr int kNotPassedOnGroup = 5;
constexpr int kFetchCodeEvent = -4;
constexpr int kFetchCodeOther = -5;
constexpr int kRepeatedAttemptsMax = 3;  // so four attempts in all
constexpr auto kResponseWait = std::chrono::milliseconds(5000);

// The response ring. Not locked: one thread at a time calls getReceivedResponseFromQueue, and a
// caller is done with its slot before eight further calls are made.
responseFrameData respData[Transport_udp::kResponseSlots];
uint64_t respIndex = 0;

bool lets_caller_go_on(int code) {
    return code == 0 || code == kFetchCodeEvent || code == kFetchCodeOther;
}

// Exceptions caught on the receive thread (relaxed: a figure on its own).
std::atomic<uint64_t> receiveExceptions{0};

// The first exception is reported on standard error; every one is counted.
void noteReceiveException(const char* what) noexcept {
    if (receiveExceptions.fetch_add(1, std::memory_order_relaxed) != 0) return;
    dgramlink_internal::toStandardError(
        dgramlink_internal::Level::Error, dgramlink_internal::Category::ReceiveThread,
        "Transport_udp: receive thread: caught an exception (%s); later ones are only counted\n",
        what != nullptr ? what : "unknown");
}

// One pass of the receive loop: one stack receive call and its count. False when nothing was
// received.
bool receiveOnce() {
    uint8_t pid = 0;
    if (xcpTransportRx(&pid) != 0) return false;
    if (pid < kFirstNonDaqPid || pid == kServiceRequestPid) return true;
    std::lock_guard<std::mutex> guard(Transport_udp::respCv_m[0]);
    // The mutex orders the count with the waiters' reads; the atomic adds nothing here.
    Transport_udp::respCv_count[0].fetch_add(1, std::memory_order_relaxed);
    Transport_udp::respCv[0].notify_one();
    return true;
}

}  // namespace

// Nothing may leave the thread's function (that would end the process): an exception from the
// stack's receive call, or from a DAQ handler it calls, costs that pass, is counted, and the loop
// goes on after the idle pause.
int Transport_udp::ReceiveThread() {
    Transport_udp& transport = instance();
    while (transport.rxThreadRunning.load() && !transport.rxThreadStop.load()) {
        bool received = false;
        try {
            received = receiveOnce();
        } catch (const std::exception& e) {
            noteReceiveException(e.what());
        } catch (...) {
            noteReceiveException(nullptr);
        }
        if (!received) transport.pauseWhileIdle();
    }
    transport.rxThreadRunning.store(false);
    return transport.rxThreadStop.load() ? 1 : 0;
}

uint64_t Transport_udp::exceptionsCaught() noexcept {
    return receiveExceptions.load(std::memory_order_relaxed);
}

int Transport_udp::rxMsgTimedWait(int channel) { return rxMsgTimedWait(&instance(), channel); }

int Transport_udp::rxMsgTimedWait(Transport_udp* /*transport*/, int channel) {
    if (channel < 0 || channel >= kResponseChannels) return kNoResponse;
    std::unique_lock<std::mutex> lock(respCv_m[channel]);
    const auto deadline = std::chrono::steady_clock::now() + kResponseWait;
    const bool pending = respCv[channel].wait_until(lock, deadline, [channel] {
        return respCv_count[channel].load(std::memory_order_relaxed) != 0;
    });
    return pending ? 0 : kTimedOut;
}

int Transport_udp::getReceivedResponseFromQueue(int channel, responseFrameData** out) {
    return getReceivedResponseFromQueue(&instance(), channel, out);
}

int Transport_udp::getReceivedResponseFromQueue(Transport_udp* /*transport*/, int channel,
                                                responseFrameData** out) {
    // Nothing may be written through a null out, and a slot that no caller can reach is not
    // worth a wait.
    if (out == nullptr) return kNoResponse;
    if (respIndex >= static_cast<uint64_t>(kResponseSlots)) respIndex = 0;
    responseFrameData* slot = &respData[respIndex++];
    slot->status = 0;
    slot->length = 0;
    slot->aux = 0;
    *out = slot;

    int result = kNoResponse;
    for (int attempt = 0;; ++attempt) {
        const int waited = rxMsgTimedWait(channel);
        slot->length = 0;
        slot->aux = 0;
        result = kNoResponse;
        while (waited == 0) {
            uint8_t* buffer = nullptr;
            uint64_t bufferLength = 0;
            uint64_t reserved1 = 0;
            uint64_t reserved2 = 0;
            uint64_t packetOffset = 0;
            uint64_t packetLength = 0;
            const int code = xcpTransportRxPacketGet(channel, &buffer, &bufferLength, &reserved1,
                                                     &reserved2, &packetOffset, &packetLength);
            // Whatever the code, a buffer given back is ours to free, on every way out of here.
            const StackBuffer held(buffer);
            if (!lets_caller_go_on(code)) {
                slot->status = code;
                return code;
            }
            // Written so that neither the sum nor the difference can wrap.
            if (!held || packetOffset > bufferLength ||
                packetLength > bufferLength - packetOffset) {
                return kPacketOutsideBuffer;
            }
            const uint8_t* packet = held.get() + packetOffset;
            uint8_t pid = 0;
            const int group = xcpIndentifyPacketGroupId(packet, packetLength, &pid);
            const bool running = rxThreadRunning.load();
            if (running && group == kServiceRequestGroup && pid == kServiceRequestPid) continue;
            if (!running) return code;
            if (group == kNotPassedOnGroup) {
                result = code;
                break;
            }
            if (packetLength > sizeof slot->data) {
                slot->status = kPacketOutsideBuffer;
                return kPacketOutsideBuffer;
            }
            std::memcpy(slot->data, packet, packetLength);
            slot->length = static_cast<uint32_t>(packetLength);
            result = 0;
            break;
        }
        if (result == 0 || !rxThreadRunning.load() || attempt >= kRepeatedAttemptsMax) break;
    }
    return result;
}

int Transport_udp::getFrame(std::vector<uint8_t>& frame) {
    uint8_t* buffer = nullptr;
    uint64_t length = 0;
    const int status = xcpGetFrame(&buffer, &length);
    // Only a successful hand-over gives the buffer to us; it is released even when empty.
    const StackBuffer held(status == 0 ? buffer : nullptr);
    if (held && length != 0) frame.assign(held.get(), held.get() + length);
    return status;
}

std::vector<uint8_t> Transport_udp::getResponseFrame(std::vector<frameData> frames, int /*unused1*/,
                                                     int /*unused2*/) {
    if (frames.empty() || frames.front().data.empty()) return {};
    return frames.front().data;
}
