// Receiving: xcpTransportRx (the receive thread's call), the driver's xcpDrvRecvUnknownSize and
// XcpTransportFlushInput.
//
// Datagrams are taken from the socket with recvmmsg, in batches while DAQ flows and one at a
// time otherwise, and each is walked once, when it is received: its packets of PID 0xFC and up are
// kept for xcpTransportRxPacketGet, a datagram with a DAQ packet (PID 0x00 to 0xFB) goes to the
// DAQ handler (or the queue of xcpGetFrame) whole, and PIDs are then reported one per
// xcpTransportRx call: every packet of PID 0xFC and up, and one DAQ PID per DAQ datagram (its
// first), since a receive loop counts responses and has nothing to do per DAQ packet. A packet is
// thus kept before its PID is reported, so a caller woken by the report finds it.
#include "xcp_stack/standin/standin_state.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <thread>

#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

namespace xcp_standin_internal {
namespace {

// How many datagrams one call goes through without finding a packet to hand out (datagrams of
// cut or empty messages only, or too large) before it returns, so that junk cannot hold it.
constexpr int kFruitlessDatagramsPerCall = 256;
// How many datagrams an input flush throws away at most; more than the receive buffer holds.
constexpr int kFlushDatagramsMax = 1 << 20;
// While DAQ flows, how long a receive that found the socket empty lets datagrams gather before
// it looks again. Waking for every datagram would wake the DAQ consumer for every datagram too;
// gathering hands over the datagrams of this span back to back. A command sent ends the pause,
// and nothing gathers until its answer is in; without DAQ a receive wakes at the first datagram.
// A slow list costs one wake-up more per datagram, a fast one saves all but one in each span.
constexpr auto kDaqGatherTime = std::chrono::microseconds(250);

enum class Receive { Datagram, Nothing, TooLarge, Error };

Receive receive_datagram(int fd, uint8_t* buffer, std::size_t& size) {
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, kDatagramCapacity, MSG_DONTWAIT | MSG_TRUNC);
        if (received >= 0) {
            if (static_cast<std::size_t>(received) > kDatagramCapacity) {
                count(state().counters.datagramsTooLarge);
                return Receive::TooLarge;
            }
            size = static_cast<std::size_t>(received);
            return Receive::Datagram;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Receive::Nothing;
        return Receive::Error;
    }
}

// Up to `most` (at most kReceiveBatch) datagrams into the batch slots; sizes[i] is that of slot
// i, or kTooLarge for a datagram that did not fit its slot (counted, not to be walked). Returns
// the number received, 0 when the socket is empty, -1 on a socket error.
constexpr std::size_t kTooLarge = ~std::size_t{0};

int receive_batch(StackState& stack, int fd, std::size_t (&sizes)[kReceiveBatch],
                  std::size_t most = kReceiveBatch) {
    iovec vectors[kReceiveBatch];
    mmsghdr headers[kReceiveBatch];
    for (std::size_t i = 0; i < kReceiveBatch; ++i) {
        vectors[i] = {batch_slot(stack, i), kDatagramCapacity};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int received =
            ::recvmmsg(fd, headers, static_cast<unsigned>(most), MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (received >= 0) {
            for (int i = 0; i < received; ++i) {
                const auto slot = static_cast<std::size_t>(i);
                const bool cut = (headers[slot].msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
                                 headers[slot].msg_len > kDatagramCapacity;
                if (cut) count(stack.counters.datagramsTooLarge);
                sizes[slot] = cut ? kTooLarge : headers[slot].msg_len;
            }
            return received;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

void route_daq_datagram(StackState& stack, const uint8_t* datagram, std::size_t size) {
    if (stack.handler != nullptr) {
        stack.handler(datagram, size, stack.handlerContext);
        count(stack.counters.daqDatagramsHandled);
    } else if (stack.pushHandler != nullptr) {
        stack.pushHandler(datagram, size);
        count(stack.counters.daqDatagramsHandled);
    } else {
        queue_daq_datagram(datagram, size);
    }
}

// The PID that reports a DAQ datagram: its first DAQ PID, unless that is an absolute ODT number
// of 0xC0 or more, which the transport's receive loop would count as a response.
uint8_t reported_daq_pid(uint8_t firstDaqPid) {
    return xcp_wire::is_measured_daq(firstDaqPid) ? firstDaqPid : 0;
}

// Whether the walk ended at a cut message that says it is DAQ (its PID arrived): the datagram
// then goes the DAQ route even without a whole DAQ packet, so that the DAQ handler counts it.
bool ends_in_cut_daq_message(const xcp_wire::MessageWalk& walk) {
    const std::span<const uint8_t> rest = walk.rest();
    return walk.ending() == xcp_wire::Ending::CutMessage &&
           rest.size() > xcp_wire::MESSAGE_HEADER_SIZE &&
           xcp_wire::is_daq(rest[xcp_wire::MESSAGE_HEADER_SIZE]);
}

// Walks one datagram and appends the PIDs it reports. Returns whether it held a DAQ packet. The
// caller holds rxMutex.
bool accept_datagram(StackState& stack, const uint8_t* datagram, std::size_t size) {
    count(stack.counters.datagramsReceived);
    xcp_wire::MessageWalk walk(datagram, size);
    xcp_wire::Message message;
    bool holdsDaq = false;
    while (walk.next(message)) {
        const uint8_t pid = message.packet[0];
        if (xcp_wire::is_daq(pid)) {
            if (!holdsDaq) stack.pendingPids.push_back(reported_daq_pid(pid));
            holdsDaq = true;
        } else {
            if (xcp_wire::is_command_answer(pid)) stack.answerAwaited.store(false);
            stack.pendingPids.push_back(pid);
            keep_packet(message.header, xcp_wire::MESSAGE_HEADER_SIZE + message.length);
        }
    }
    if (walk.cut()) count(stack.counters.messagesCut);
    if (holdsDaq || ends_in_cut_daq_message(walk)) route_daq_datagram(stack, datagram, size);
    return holdsDaq;
}

// Counts the packets of what a flush throws away, so that a caller that accounts for every packet
// received (a master counting the packets that answered no command) can include them.
void count_flushed(StackState& stack, const uint8_t* data, std::size_t size) {
    xcp_wire::MessageWalk walk(data, size);
    xcp_wire::Message message;
    uint64_t packets = 0;
    while (walk.next(message)) ++packets;
    if (packets != 0) stack.counters.packetsFlushed.fetch_add(packets, std::memory_order_relaxed);
}

// Starts a new list of PIDs to report. The caller holds rxMutex.
void forget_reported(StackState& stack) {
    stack.pendingPids.clear();
    stack.pendingNext = 0;
}

int wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                           static_cast<long>(nanoseconds % 1000000000)};
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::ppoll(&watch, 1, &timeout, nullptr);
    return ready < 0 && errno == EINTR ? 1 : ready;
}

// Lets datagrams gather for `span`, or less when a command leaves meanwhile.
void gather_pause(StackState& stack, std::chrono::steady_clock::duration span) {
    if (stack.answerWake < 0) {
        std::this_thread::sleep_for(span);
        return;
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                           static_cast<long>(nanoseconds % 1000000000)};
    pollfd watch{stack.answerWake, POLLIN, 0};
    if (::ppoll(&watch, 1, &timeout, nullptr) > 0) {
        uint64_t sends = 0;
        [[maybe_unused]] const ssize_t read = ::read(stack.answerWake, &sends, sizeof sends);
    }
}

}  // namespace
}  // namespace xcp_standin_internal

using namespace xcp_standin_internal;

int xcpTransportRx(uint8_t* pid) {
    if (pid == nullptr) return XCP_STANDIN_BAD_ARGUMENT;
    StackState& stack = state();
    // Read only once the call has to wait: under load every call finds something at once.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    int fruitless = 0;
    for (;;) {
        int fd;
        bool gather = false;
        {
            std::lock_guard<std::mutex> guard(stack.rxMutex);
            if (stack.pendingNext < stack.pendingPids.size()) {
                *pid = stack.pendingPids[stack.pendingNext++];
                return XCP_STANDIN_OK;
            }
            fd = stack.socketFd.load();
            if (fd < 0) return XCP_STANDIN_NOT_READY;
            // Look before waiting: under load the next datagrams are already there. Batches only
            // while DAQ flows: between commands a datagram stays in the socket until the one
            // before it has been reported, so that an input flush finds there whatever no
            // caller has been told of yet.
            for (;;) {
                std::size_t sizes[kReceiveBatch];
                const int received =
                    receive_batch(stack, fd, sizes, stack.daqFlowing ? kReceiveBatch : 1);
                if (received == 0) break;
                if (received < 0) return XCP_STANDIN_SOCKET_ERROR;
                forget_reported(stack);
                bool daq = false;
                for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
                    if (sizes[i] == kTooLarge) continue;
                    daq = accept_datagram(stack, batch_slot(stack, i), sizes[i]) || daq;
                }
                stack.daqFlowing = daq;
                if (!stack.pendingPids.empty()) {
                    *pid = stack.pendingPids[stack.pendingNext++];
                    return XCP_STANDIN_OK;
                }
                fruitless += received;
                if (fruitless >= kFruitlessDatagramsPerCall) return XCP_STANDIN_NOTHING;
            }
            // One pause per run of DAQ datagrams: when nothing came in it either, the next
            // empty socket is waited for as usual.
            gather = stack.daqFlowing && !stack.answerAwaited.load();
            stack.daqFlowing = false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) deadline = now + std::chrono::milliseconds(XCP_STANDIN_RX_WAIT_MS);
        if (now >= *deadline) return XCP_STANDIN_NOTHING;
        if (gather) {
            gather_pause(stack, std::min<std::chrono::steady_clock::duration>(kDaqGatherTime,
                                                                              *deadline - now));
            continue;
        }
        const int ready = wait_readable(fd, *deadline);
        if (ready == 0) return XCP_STANDIN_NOTHING;
        if (ready < 0) return XCP_STANDIN_SOCKET_ERROR;
    }
}

int xcp_standin_receive_datagram(const uint8_t* datagram, uint64_t length) {
    if (datagram == nullptr && length != 0) return XCP_STANDIN_BAD_ARGUMENT;
    StackState& stack = state();
    if (length > kDatagramCapacity) {
        count(stack.counters.datagramsTooLarge);
        return XCP_STANDIN_TOO_LONG;
    }
    std::lock_guard<std::mutex> guard(stack.rxMutex);
    uint8_t* slot = batch_slot(stack, 0);
    if (length != 0) std::memcpy(slot, datagram, length);
    forget_reported(stack);
    accept_datagram(stack, slot, length);
    return XCP_STANDIN_OK;
}

int xcpDrvRecvUnknownSize(uint8_t* buffer, uint32_t* length, uint32_t capacity) {
    StackState& stack = state();
    count(stack.counters.driverReceiveCalls);
    if (buffer == nullptr || length == nullptr) return XCP_STANDIN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(stack.rxMutex);
    const int fd = stack.socketFd.load();
    if (fd < 0) return XCP_STANDIN_NOT_READY;
    for (int fruitless = 0; fruitless < kFruitlessDatagramsPerCall; ++fruitless) {
        if (stack.driverPosition < stack.driverEnd) {
            const uint8_t* base = stack.driverDatagram.data();
            xcp_wire::MessageWalk walk(base + stack.driverPosition,
                                       stack.driverEnd - stack.driverPosition);
            xcp_wire::Message message;
            if (walk.next(message)) {
                stack.driverPosition =
                    static_cast<std::size_t>(message.packet + message.length - base);
                if (message.length > capacity) return XCP_STANDIN_TOO_LONG;
                std::memcpy(buffer, message.packet, message.length);
                *length = message.length;
                return XCP_STANDIN_OK;
            }
            if (walk.cut()) count(stack.counters.messagesCut);
            stack.driverPosition = stack.driverEnd = 0;
        }
        if (stack.driverDatagram.empty()) stack.driverDatagram.resize(kDatagramCapacity);
        std::size_t size = 0;
        const Receive result = receive_datagram(fd, stack.driverDatagram.data(), size);
        if (result == Receive::Nothing) return XCP_STANDIN_NOTHING;
        if (result == Receive::Error) return XCP_STANDIN_SOCKET_ERROR;
        if (result == Receive::Datagram) {
            count(stack.counters.datagramsReceived);
            stack.driverPosition = 0;
            stack.driverEnd = size;
        }
    }
    return XCP_STANDIN_NOTHING;
}

// Throws away everything received and not yet handed over: datagrams waiting in the socket, the
// rest of the datagram being reported, kept packets and queued DAQ datagrams.
int XcpTransportFlushInput(void) {
    StackState& stack = state();
    count(stack.counters.inputFlushes);
    {
        std::lock_guard<std::mutex> guard(stack.rxMutex);
        const int fd = stack.socketFd.load();
        if (fd >= 0) {
            for (int drained = 0; drained < kFlushDatagramsMax;) {
                std::size_t sizes[kReceiveBatch];
                const int received = receive_batch(stack, fd, sizes);
                if (received <= 0) break;
                for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
                    if (sizes[i] != kTooLarge) count_flushed(stack, batch_slot(stack, i), sizes[i]);
                }
                drained += received;
            }
        }
        forget_reported(stack);
        stack.daqFlowing = false;
        if (stack.driverPosition < stack.driverEnd) {
            count_flushed(stack, stack.driverDatagram.data() + stack.driverPosition,
                          stack.driverEnd - stack.driverPosition);
        }
        stack.driverPosition = stack.driverEnd = 0;
    }
    clear_kept_packets();
    clear_queued_datagrams();
    return XCP_STANDIN_OK;
}
