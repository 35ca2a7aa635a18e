// The queue between the datagram intake (any number of producer threads) and the one worker.
//
// The queue is bounded by bytes: each frame is charged its length plus
// XCP_FRAME_QUEUE_FRAME_OVERHEAD, and a push that would take the charge of the frames held beyond
// the limit is refused, as is one for which no memory can be had. A refused frame is not queued
// and leaves the count alone; the caller counts it.
#ifndef MEASLINK_FRAME_BUFFER_QUEUE_H
#define MEASLINK_FRAME_BUFFER_QUEUE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <semaphore>
#include <vector>

// Upper bound of unclaimed frames: the largest count a std::counting_semaphore is asked to hold.
inline constexpr std::ptrdiff_t XCP_FRAME_BUFFER_MAX_COUNT = 2147483647;
using XcpFrameCountSemaphore = std::counting_semaphore<XCP_FRAME_BUFFER_MAX_COUNT>;

// What a queued frame costs besides its bytes, at most: the 24-byte vector in the deque's block
// (plus a share of the block's own header and the deque's map, under 1 byte), and the bytes'
// heap chunk, which glibc makes the length plus its 8-byte header rounded up to 16, at least 32.
// The chunk's excess is thus at most 8 + 15 = 23 bytes, or 32 - 1 = 31 for a 1-byte frame:
// 24 + 31 + 1 = 56, rounded up to 64. A 6-byte frame is charged 70 bytes and takes 24 + 32 = 56.
inline constexpr uint64_t XCP_FRAME_QUEUE_FRAME_OVERHEAD = 64;

#ifndef MEASLINK_API
#if defined(__GNUC__)
#define MEASLINK_API __attribute__((visibility("default")))
#else
#define MEASLINK_API
#endif
#endif

// Number of frames pushed and not yet claimed by a consumer. Released once per push, under the
// queue's lock, after the frame is in the deque; acquired by the consumer without the lock. The
// count never runs ahead of the frames, so a consumer that claimed one finds a frame; the lock,
// not the semaphore's release/acquire, is what makes the frame's bytes visible to it.
MEASLINK_API extern XcpFrameCountSemaphore XcpFrameBufferCount;
// The frame that wait_for_buffer hands out when it took nothing: always empty.
MEASLINK_API extern std::vector<uint8_t> EmptyFrameBuffer;

// What became of a push.
enum class FramePush {
    Queued,
    RefusedFull,      // the frame's charge would take the queue beyond its limit
    RefusedNoMemory,  // the frame or the deque's room for it could not be allocated
};

// Frames in push order. The lock guards `frames` and `heldBytes`; the count of frames available
// lives in XcpFrameBufferCount, so a consumer sleeps in the semaphore, never while holding the
// lock.
template <typename T>
class XCPFrameBufferQueue {
public:
    explicit XCPFrameBufferQueue(uint64_t limit) : limitBytes(limit) {}
    virtual ~XCPFrameBufferQueue() = default;

    static constexpr uint64_t charge(std::size_t length) {
        return static_cast<uint64_t>(length) + XCP_FRAME_QUEUE_FRAME_OVERHEAD;
    }

    // Appends a copy unless the bound or the memory refuses it; never blocks for room.
    FramePush push(const T& frame) { return push(frame.data(), frame.data() + frame.size()); }

    // Appends a frame built from a byte range without an intermediate copy.
    FramePush push(const uint8_t* first, const uint8_t* last) {
        const uint64_t cost = charge(static_cast<std::size_t>(last - first));
        std::lock_guard<std::mutex> guard(lock);
        // relaxed: the limit is a setting on its own; no other data is published with it.
        const uint64_t limit = limitBytes.load(std::memory_order_relaxed);
        // heldBytes can lie above a limit lowered since; tested first, so nothing wraps.
        if (heldBytes > limit || cost > limit - heldBytes) return FramePush::RefusedFull;
        try {
            frames.emplace_back(first, last);
        } catch (const std::bad_alloc&) {
            return FramePush::RefusedNoMemory;  // emplace_back left the deque as it was
        }
        heldBytes += cost;
        XcpFrameBufferCount.release();
        return FramePush::Queued;
    }

    // The oldest frame, or a copy of EmptyFrameBuffer when none could be claimed in time.
    T wait_for_buffer(std::chrono::milliseconds timeout) {
        if (!XcpFrameBufferCount.try_acquire_for(timeout)) return EmptyFrameBuffer;
        std::lock_guard<std::mutex> guard(lock);
        if (frames.empty()) return EmptyFrameBuffer;
        T frame = std::move(frames.front());
        frames.pop_front();
        heldBytes -= charge(frame.size());
        return frame;
    }

    // Drops every frame without touching the count; only for a reset that has claimed the count
    // itself, with no consumer running.
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        frames.clear();
        heldBytes = 0;
    }

    // Number of frames held; for diagnostics and tests.
    std::size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }

    // Bytes charged for the frames held.
    uint64_t bytes() {
        std::lock_guard<std::mutex> guard(lock);
        return heldBytes;
    }

    // The bound applies to the pushes that follow; frames held beyond a lowered bound stay.
    void setLimit(uint64_t limit) { limitBytes.store(limit, std::memory_order_relaxed); }
    uint64_t limit() const { return limitBytes.load(std::memory_order_relaxed); }

private:
    std::deque<T> frames;
    std::mutex lock;
    uint64_t heldBytes = 0;
    std::atomic<uint64_t> limitBytes;
};

MEASLINK_API extern XCPFrameBufferQueue<std::vector<uint8_t>> XCPFrameBuffer;

#endif
