// The stand-in's process-wide state and the queues in it.
#include "xcp_stack/standin/standin_state.h"

#include "xcp_wire/message_walk.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace xcp_standin_internal {

namespace {
StackState stackState;

void free_all(std::deque<OwnedBytes>& buffers) {
    for (OwnedBytes& owned : buffers) std::free(owned.bytes);
    buffers.clear();
}
}  // namespace

StackState::StackState() {
    // Every PID of one datagram full of one-byte responses (13107), and one per further datagram
    // of a batch: more is possible only with a batch full of responses, and then simply grows.
    pendingPids.reserve(kDatagramCapacity / (xcp_wire::MESSAGE_HEADER_SIZE + 1) + kReceiveBatch);
    answerWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

StackState::~StackState() {
    const int fd = socketFd.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (answerWake >= 0) ::close(answerWake);
    free_all(kept);
    free_all(frames);
}

StackState& state() { return stackState; }

uint8_t* copy_to_owned(const uint8_t* bytes, std::size_t size) {
    // One byte at least, so that an empty copy is still a buffer to release.
    auto* owned = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (owned != nullptr && size != 0) std::memcpy(owned, bytes, size);
    return owned;
}

void keep_packet(const uint8_t* message, std::size_t size) {
    StackState& stack = state();
    uint8_t* owned = copy_to_owned(message, size);
    if (owned == nullptr) {
        count(stack.counters.keptPacketsDropped);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(stack.keptMutex);
        if (stack.kept.size() >= XCP_STANDIN_KEPT_PACKETS_MAX) {
            std::free(stack.kept.front().bytes);
            stack.kept.pop_front();
            count(stack.counters.keptPacketsDropped);
        }
        stack.kept.push_back(OwnedBytes{owned, size});
    }
    count(stack.counters.packetsKept);
    stack.keptCv.notify_one();
}

void clear_kept_packets() {
    StackState& stack = state();
    {
        std::lock_guard<std::mutex> guard(stack.keptMutex);
        free_all(stack.kept);
        ++stack.keptGeneration;
    }
    stack.keptCv.notify_all();
}

void queue_daq_datagram(const uint8_t* datagram, std::size_t size) {
    StackState& stack = state();
    {
        std::lock_guard<std::mutex> guard(stack.frameMutex);
        // The newest is refused rather than the oldest discarded, so that what is queued stays
        // an unbroken run of the stream.
        if (stack.frameBytes + size > XCP_STANDIN_QUEUED_DAQ_BYTES_MAX) {
            count(stack.counters.daqDatagramsDropped);
            return;
        }
        uint8_t* owned = copy_to_owned(datagram, size);
        if (owned == nullptr) {
            count(stack.counters.daqDatagramsDropped);
            return;
        }
        stack.frames.push_back(OwnedBytes{owned, size});
        stack.frameBytes += size;
    }
    count(stack.counters.daqDatagramsQueued);
    stack.frameCv.notify_one();
}

void clear_queued_datagrams() {
    StackState& stack = state();
    {
        std::lock_guard<std::mutex> guard(stack.frameMutex);
        free_all(stack.frames);
        stack.frameBytes = 0;
        ++stack.frameGeneration;
    }
    stack.frameCv.notify_all();
}

void close_socket_locked(StackState& stack) {
    const int fd = stack.socketFd.exchange(-1);
    if (fd >= 0) ::close(fd);
    stack.pendingPids.clear();
    stack.pendingNext = 0;
    stack.daqFlowing = false;
    stack.driverPosition = 0;
    stack.driverEnd = 0;
}

uint8_t* batch_slot(StackState& stack, std::size_t index) {
    if (!stack.batch) {
        stack.batch = std::make_unique_for_overwrite<uint8_t[]>(kReceiveBatch * kDatagramCapacity);
    }
    return stack.batch.get() + index * kDatagramCapacity;
}

}  // namespace xcp_standin_internal
