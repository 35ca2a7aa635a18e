// The queue between the datagram intake (any number of producer threads) and the one worker.
#ifndef MEASLINK_FRAME_BUFFER_QUEUE_H
#define MEASLINK_FRAME_BUFFER_QUEUE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore>
#include <vector>

// Upper bound of unclaimed frames: the largest count a std::counting_semaphore is asked to hold.
inline constexpr std::ptrdiff_t XCP_FRAME_BUFFER_MAX_COUNT = 2147483647;
using XcpFrameCountSemaphore = std::counting_semaphore<XCP_FRAME_BUFFER_MAX_COUNT>;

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

// Frames in push order. The lock guards `frames` only; the count of frames available lives in
// XcpFrameBufferCount, so a consumer sleeps in the semaphore, never while holding the lock.
template <typename T>
class XCPFrameBufferQueue {
public:
    virtual ~XCPFrameBufferQueue() = default;

    // Appends a copy; never blocks for room and never drops.
    void push(const T& frame) {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(frame);
        XcpFrameBufferCount.release();
    }

    // Appends a frame built from a byte range without an intermediate copy.
    void push(const uint8_t* first, const uint8_t* last) {
        std::lock_guard<std::mutex> guard(lock);
        frames.emplace_back(first, last);
        XcpFrameBufferCount.release();
    }

    // The oldest frame, or a copy of EmptyFrameBuffer when none could be claimed in time.
    T wait_for_buffer(std::chrono::milliseconds timeout) {
        if (!XcpFrameBufferCount.try_acquire_for(timeout)) return EmptyFrameBuffer;
        std::lock_guard<std::mutex> guard(lock);
        if (frames.empty()) return EmptyFrameBuffer;
        T frame = std::move(frames.front());
        frames.pop_front();
        return frame;
    }

    // Drops every frame without touching the count; only for a reset that has claimed the count
    // itself, with no consumer running.
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        frames.clear();
    }

    // Number of frames held; for diagnostics and tests.
    std::size_t size() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }

private:
    std::deque<T> frames;
    std::mutex lock;
};

MEASLINK_API extern XCPFrameBufferQueue<std::vector<uint8_t>> XCPFrameBuffer;

#endif
