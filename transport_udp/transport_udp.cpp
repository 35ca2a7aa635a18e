// Transport_udp: the singleton, bringing up the XCP stack, the receive thread's start and stop,
// and the send path.
#include "transport_udp/transport_udp.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "transport_udp/transport_report.h"
#include "xcp_stack/xcp_stack.h"

const char* XcpDAQMsgAvailableStr = "/XcpDAQMsgAvailable";
const char* XcpRxMsgAvailableStr = "/XcpRxMsgAvailable";
sem_t* DAQMsgAvailable = nullptr;
const int args_str_buf_size = 80;

std::condition_variable Transport_udp::respCv[Transport_udp::kResponseChannels];
std::mutex Transport_udp::respCv_m[Transport_udp::kResponseChannels];
std::atomic<uint64_t> Transport_udp::respCv_count[Transport_udp::kResponseChannels];

namespace {

// What the stack said last. relaxed: each is read as a figure on its own; the call's name is a
// string literal, so any value read points at a whole text.
std::atomic<int> lastStatus{0};
std::atomic<const char*> lastCall{""};
std::atomic<int> lastSend{0};

// The code last seen, which tells a change; under its lock, so that the line of each change is
// written once.
std::mutex statusSeenMutex;
int statusSeen = 0;

using dgramlink_internal::Category;
using dgramlink_internal::Level;

// The code a frame too long for the stack's 32-bit length gets: the stand-in's "bad argument".
constexpr int kFrameTooLong = -7;

void noteStackStatus(const char* call, int code) {
    lastCall.store(call, std::memory_order_relaxed);
    lastStatus.store(code, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(statusSeenMutex);
    if (code == statusSeen) return;
    statusSeen = code;
    try {
        dgramlink_internal::toDebugLog(
            code == 0 ? Level::Info : Level::Warning, Category::StackStatus,
            "XCP stack: " + std::string(call) + " returned " + std::to_string(code) + "\n");
    } catch (const std::bad_alloc&) {
        // No memory for the line: the status is kept all the same, only its line is lost.
    }
}

void noteSemaphoreFailure(int error) {
    lastCall.store("sem_open", std::memory_order_relaxed);
    lastStatus.store(error, std::memory_order_relaxed);
    try {
        dgramlink_internal::toDebugLog(Level::Error, Category::Setup,
                                       "XCP stack: sem_open(\"" +
                                           std::string(XcpDAQMsgAvailableStr) +
                                           "\") failed: " + std::strerror(error) + "\n");
    } catch (const std::bad_alloc&) {
        // As for a status change: the line is lost, the failure is kept.
    }
}

// The driver's receive buffer of flushInput: the size the stack's driver expects.
constexpr uint32_t kFlushBufferSize = 2048;
// flushInput drains for as long as packets come, but not for ever: a slave that keeps sending
// faster than the drain reads must not hold the control thread.
constexpr int kFlushPacketsMax = 1000000;
constexpr auto kIdlePause = std::chrono::milliseconds(10);
}  // namespace

// A function-local static: both libraries reach this one object through this one definition.
Transport_udp& Transport_udp::instance() {
    static Transport_udp transport;
    return transport;
}

Transport_udp::Transport_udp() = default;

// Runs at process exit. A receive thread still running then is stopped and joined: destroying
// its joinable thread object would end the process through std::terminate.
Transport_udp::~Transport_udp() {
    if (rxThread && rxThread->joinable()) {
        rxThreadStop.store(true);
        wakeFromIdle();
        rxThread->join();
        rxThreadRunning.store(false);
    }
}

void Transport_udp::setup(const char* host, uint16_t serverPort, uint16_t verbose,
                          const char* protocol, uint16_t client, uint16_t blocking) {
    const char* hostText = host != nullptr ? host : "";
    const char* protocolText = protocol != nullptr ? protocol : "";
    hostName = hostText;
    port = serverPort;
    // A running receive thread keeps its handle, so that del_receiveThread can still join it.
    if (rxThread && !rxThread->joinable()) rxThread.reset();

    const std::size_t slot = static_cast<std::size_t>(args_str_buf_size);
    std::snprintf(argSlots[0], slot, "%s", "-hostname");
    std::snprintf(argSlots[1], slot, "%s", hostText);
    std::snprintf(argSlots[2], slot, "%s", "-port");
    std::snprintf(argSlots[3], slot, "%u", static_cast<unsigned>(serverPort));
    std::snprintf(argSlots[4], slot, "%s", "-verbose");
    std::snprintf(argSlots[5], slot, "%u", static_cast<unsigned>(verbose));
    std::snprintf(argSlots[6], slot, "%s", "-protocol");
    std::snprintf(argSlots[7], slot, "%s", protocolText);
    std::snprintf(argSlots[8], slot, "%s", "-client");
    std::snprintf(argSlots[9], slot, "%u", static_cast<unsigned>(client));
    std::snprintf(argSlots[10], slot, "%s", "-blocking");
    std::snprintf(argSlots[11], slot, "%u", static_cast<unsigned>(blocking));
    for (int index = 0; index < kArgumentCount; ++index) argVector[index] = argSlots[index];

    DAQMsgAvailable = ::sem_open(XcpDAQMsgAvailableStr, O_CREAT, 0600, 0);
    if (DAQMsgAvailable == SEM_FAILED) noteSemaphoreFailure(errno);

    xcpReset();
    xcpTransportReset();
    int status = xcpTransportInit(kArgumentCount, argVector);
    noteStackStatus("xcpTransportInit", status);
    if (status == 0) {
        status = xcpInit(kArgumentCount, argVector);
        noteStackStatus("xcpInit", status);
    }
    // A stop request left by an earlier del_receiveThread is cleared, so that a set-up after a
    // tear-down starts a receive thread that receives, as the first did.
    if (status == 0 && !rxThreadRunning.load()) {
        rxThreadStop.store(false);
        startReceiveThread();
    }
}

int Transport_udp::connect() {
    if (!rxThreadRunning.load()) {
        rxThreadStop.store(false);
        startReceiveThread();
    }
    return 1;
}

int Transport_udp::disconnect() { return 1; }

int Transport_udp::flushInput() {
    uint8_t buffer[kFlushBufferSize];
    uint32_t length = 0;
    for (int drained = 0; drained < kFlushPacketsMax; ++drained) {
        if (xcpDrvRecvUnknownSize(buffer, &length, kFlushBufferSize) != 0) break;
    }
    noteStackStatus("XcpTransportFlushInput", XcpTransportFlushInput());
    return 1;
}

int Transport_udp::flushOutput() {
    noteStackStatus("XcpTransportFlushOutput", XcpTransportFlushOutput());
    return 1;
}

void Transport_udp::writeFrame(const std::vector<uint8_t>& frame) {
    // Without the lock only to skip it: this thread alone lowers the count, so a non-zero value
    // seen here cannot turn zero before the decision, which is taken under the lock.
    if (respCv_count[0].load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> guard(respCv_m[0]);
        if (respCv_count[0].load(std::memory_order_relaxed) != 0) {
            respCv_count[0].fetch_sub(1, std::memory_order_relaxed);
        }
    }
    // Before the send, so that the receive thread is back in its receive call when the
    // response arrives.
    wakeFromIdle();
    const int status = frame.size() > UINT32_MAX
                           ? kFrameTooLong
                           : xcpDrvSend(frame.data(), static_cast<uint32_t>(frame.size()));
    lastSend.store(status, std::memory_order_relaxed);
    noteStackStatus("xcpDrvSend", status);
}

int Transport_udp::lastStackStatus() noexcept { return lastStatus.load(std::memory_order_relaxed); }

const char* Transport_udp::lastStackCall() noexcept {
    return lastCall.load(std::memory_order_relaxed);
}

int Transport_udp::lastSendStatus() noexcept { return lastSend.load(std::memory_order_relaxed); }

void Transport_udp::setDebugLog(std::ostream* log) noexcept {
    dgramlink_internal::setDebugLog(log);
}

void Transport_udp::del_receiveThread() {
    rxThreadStop.store(true);
    wakeFromIdle();
    if (rxThread && rxThread->joinable()) {
        rxThread->join();
        rxThreadRunning.store(false);
    }
}

void Transport_udp::startReceiveThread() {
    // rxThreadRunning is false, so a thread in the handle has left its loop: joining it is quick,
    // and it cannot clear the flag after it has been set for the new one.
    if (rxThread && rxThread->joinable()) rxThread->join();
    rxThreadRunning.store(true);
    rxThread = std::make_unique<std::thread>(&Transport_udp::ReceiveThread);
}

void Transport_udp::pauseWhileIdle() {
    std::unique_lock<std::mutex> lock(idleMutex);
    idleCv.wait_for(lock, kIdlePause, [this] { return idleWakeRequested || rxThreadStop.load(); });
    idleWakeRequested = false;
}

void Transport_udp::wakeFromIdle() {
    {
        // Under the lock, so that a receive thread about to pause either sees the request or is
        // already waiting when the notification comes.
        std::lock_guard<std::mutex> guard(idleMutex);
        idleWakeRequested = true;
    }
    idleCv.notify_one();
}
