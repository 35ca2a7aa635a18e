// The stand-in's process-wide state, shared by its units. Not installed.
//
// One object with static storage, built when the library is loaded (before any task program or
// transport object can exist) and destroyed when it is unloaded, so that a receive thread joined
// during the transport's destruction at exit still finds it alive.
#ifndef XCP_STACK_STANDIN_STATE_H
#define XCP_STACK_STANDIN_STATE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The stack's own declarations carry no export attribute; the stand-in exports them. This must
// be the first inclusion of xcp_stack.h in every unit of the stand-in, so each unit includes this
// header first.
#pragma GCC visibility push(default)
#include "xcp_stack/xcp_stack.h"
#pragma GCC visibility pop

#include "xcp_stack/standin/xcp_stack_standin.h"

namespace xcp_standin_internal {

// More than the largest payload that UDP over IPv4 (65507) or IPv6 without jumbograms (65527) can
// carry, so every datagram is received whole; a receive with MSG_TRUNC still tells one that did not
// fit, should a jumbogram ever arrive.
inline constexpr std::size_t kDatagramCapacity = 65536;
// Datagrams that one receive call (recvmmsg) takes from the socket at most.
inline constexpr std::size_t kReceiveBatch = 32;

// A malloc'd buffer handed over through xcpMemFree: a kept message (header and packet) or a
// queued datagram.
struct OwnedBytes {
    uint8_t* bytes;
    uint64_t size;
};

// Statistics only: relaxed increments, read as a snapshot that need not be consistent across
// counters.
struct Counters {
    std::atomic<uint64_t> messagesSent{0};
    std::atomic<uint64_t> datagramsReceived{0};
    std::atomic<uint64_t> messagesCut{0};
    std::atomic<uint64_t> datagramsTooLarge{0};
    std::atomic<uint64_t> packetsKept{0};
    std::atomic<uint64_t> keptPacketsDropped{0};
    std::atomic<uint64_t> daqDatagramsHandled{0};
    std::atomic<uint64_t> daqDatagramsQueued{0};
    std::atomic<uint64_t> daqDatagramsDropped{0};
    std::atomic<uint64_t> buffersHandedOver{0};
    std::atomic<uint64_t> buffersReleased{0};
    std::atomic<uint64_t> driverReceiveCalls{0};
    std::atomic<uint64_t> inputFlushes{0};
    std::atomic<uint64_t> outputFlushes{0};
    std::atomic<uint64_t> packetsFlushed{0};
};

inline void count(std::atomic<uint64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}

struct StackState {
    StackState();
    ~StackState();

    // Receive side. rxMutex guards everything down to daqFlowing: the received datagrams, the
    // PIDs still to report, the driver's partly read datagram and the DAQ handler.
    std::mutex rxMutex;
    // kReceiveBatch slots of kDatagramCapacity bytes, reused for every batch; allocated on the
    // first receive and left uninitialised, so that only the bytes datagrams filled are resident.
    std::unique_ptr<uint8_t[]> batch;
    std::vector<uint8_t> pendingPids;  // PIDs of the received datagrams not yet reported
    std::size_t pendingNext = 0;
    std::vector<uint8_t> driverDatagram;  // allocated on the first driver receive
    std::size_t driverPosition = 0;
    std::size_t driverEnd = 0;
    xcp_standin_daq_handler handler = nullptr;
    void* handlerContext = nullptr;
    void (*pushHandler)(const uint8_t*, uint64_t) = nullptr;
    // Whether the latest batch held a DAQ datagram. While DAQ flows, datagrams are received in
    // batches, and a receive that finds the socket empty lets datagrams gather for a moment
    // instead of waking for each one; otherwise they are received one at a time.
    bool daqFlowing = false;
    // Set when a command leaves, cleared when a response (PID 0xFF or 0xFE) is received: while
    // an answer is awaited nothing gathers, so that a command's answer is seen when it arrives
    // (the clock points of GET_DAQ_CLOCK are timed by it). A send also wakes a gathering receive
    // through answerWake, an eventfd (-1 if none could be had: the receive then gathers on).
    std::atomic<bool> answerAwaited{false};
    int answerWake = -1;

    // The connected socket, -1 when closed. Replaced only under rxMutex (by init and the resets);
    // atomic so that the send path and the receive wait can read it without that lock. A socket
    // replaced while a send or a wait uses it is closed under them; the call then fails or waits
    // out its short time-out, which the callers tolerate.
    std::atomic<int> socketFd{-1};
    // CTR of the next message sent; counts up per message and wraps at 65536.
    std::atomic<uint16_t> sendCounter{0};

    // Packets kept for xcpTransportRxPacketGet, oldest first. keptMutex guards kept and
    // keptGeneration; keptCv is notified when a packet is kept and when everything is cleared.
    std::mutex keptMutex;
    std::condition_variable keptCv;
    std::deque<OwnedBytes> kept;
    uint64_t keptGeneration = 0;  // raised by each clear, so a waiting fetch gives up

    // DAQ datagrams queued for xcpGetFrame while no handler is set, oldest first. frameMutex
    // guards frames, frameBytes and frameGeneration.
    std::mutex frameMutex;
    std::condition_variable frameCv;
    std::deque<OwnedBytes> frames;
    uint64_t frameBytes = 0;
    uint64_t frameGeneration = 0;

    // The last argument vector given to xcpTransportInit. argumentsMutex guards it.
    std::mutex argumentsMutex;
    std::vector<std::string> initArguments;

    Counters counters;
};

StackState& state();

// Copies bytes into a new malloc'd buffer to be released with xcpMemFree; null when out of memory.
uint8_t* copy_to_owned(const uint8_t* bytes, std::size_t size);

// Each takes its own lock. The two clears free what they drop and wake waiting fetchers.
void keep_packet(const uint8_t* message, std::size_t size);
void clear_kept_packets();
void queue_daq_datagram(const uint8_t* datagram, std::size_t size);
void clear_queued_datagrams();

// Closes the socket and forgets the partly reported and partly driver-read datagrams. The caller
// holds rxMutex.
void close_socket_locked(StackState& stack);

// Slot `index` of the receive batch, allocating the batch on first use. The caller holds rxMutex.
uint8_t* batch_slot(StackState& stack, std::size_t index);

}  // namespace xcp_standin_internal

#endif
