// The queue between the datagram intake (any number of producer threads) and the one worker.
//
// The queue is bounded by bytes: each frame is charged its length plus
// XCP_FRAME_QUEUE_FRAME_OVERHEAD, and a push that would take the charge of the frames held beyond
// the limit is refused, as is one for which no memory can be had. A refused frame is not queued
// and leaves the count alone; the caller counts it.
//
// Besides the one-frame push and take, frames travel in batches: the intake builds a datagram's
// frames outside the lock (FrameBatch) and hands them over under one lock with one release of the
// count (pushBatch); the worker claims and takes up to a batch of frames under one lock
// (takeBatch), handing back the vectors of the frames it took before. Handed-back vectors wait
// in a pool, bounded by count and bytes, from which the next pushBatch gives the producer vectors
// for its next datagram: in steady state no frame allocates. A reused vector serves only a frame
// whose length it fits within FRAME_POOL_SLACK bytes, so that a queued frame never holds much more
// memory than its charge.
#ifndef MEASLINK_FRAME_BUFFER_QUEUE_H
#define MEASLINK_FRAME_BUFFER_QUEUE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <semaphore>
#include <utility>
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

// A pooled vector is reused for a frame of n bytes when its capacity lies in [n, n + slack]: the
// glibc chunk's excess over n then stays within the overhead charged (its rounding to 16 bytes
// is already counted there).
inline constexpr std::size_t FRAME_POOL_SLACK = 16;
// The pool of handed-back vectors keeps at most this many, of at most this many bytes of
// capacity together, and none larger than the largest pooled capacity; the rest are freed, so a
// burst's vectors are given back to the allocator once the worker has taken the burst.
inline constexpr std::size_t FRAME_POOL_MAX_VECTORS = 4096;
inline constexpr std::size_t FRAME_POOL_MAX_BYTES = 1 << 20;
inline constexpr std::size_t FRAME_POOL_MAX_CAPACITY = 4096;
// Frames that takeBatch takes under one lock at most.
inline constexpr std::size_t FRAME_TAKE_BATCH = 64;
// pushBatch and takeBatch try for a held lock with pauses of 1, 2, 4 ... up to this many
// between the tries (about 10 microseconds in all) before they sleep on it.
inline constexpr int LOCK_SPIN_PAUSES_MAX = 256;
// Empty vectors a producer keeps for its next datagram at most.
inline constexpr std::size_t FRAME_BATCH_SPARE_MAX = 256;

#ifndef MEASLINK_API
#if defined(__GNUC__)
#define MEASLINK_API __attribute__((visibility("default")))
#else
#define MEASLINK_API
#endif
#endif

// Number of frames pushed and not yet claimed by a consumer. Released once per push (by the
// number of frames a batch queued), under the queue's lock, after the frames are in the deque; a
// consumer waits for its first claim without the lock. The count never runs ahead of the frames,
// so a consumer that claimed one finds a frame; the lock, not the semaphore's release/acquire,
// is what makes the frame's bytes visible to it.
MEASLINK_API extern XcpFrameCountSemaphore XcpFrameBufferCount;
// The frame that wait_for_buffer hands out when it took nothing: always empty.
MEASLINK_API extern std::vector<uint8_t> EmptyFrameBuffer;

// What became of a push.
enum class FramePush {
    Queued,
    RefusedFull,      // the frame's charge would take the queue beyond its limit
    RefusedNoMemory,  // the frame or the deque's room for it could not be allocated
};

// One datagram's frames, built by a producer outside the queue's lock, and the empty vectors it
// builds them in. One per producer thread; pushBatch empties `frames` and refills `spare`.
template <typename T>
class FrameBatch {
public:
    // Appends a frame of the bytes [first, last) in a spare vector that fits it, else in a new
    // one. False, with nothing appended, when no memory can be had.
    //
    // The vector is moved into `frames` first and filled there. Filling a local and moving it in
    // afterwards reads the local back just after writing it, which makes the processor wait
    // until all earlier stores are done, among them the previous frame's bytes in a vector the
    // worker last read on its own core.
    bool add(const uint8_t* first, const uint8_t* last) noexcept {
        const auto length = static_cast<std::size_t>(last - first);
        try {
            if (frames.capacity() == frames.size() || results.capacity() == frames.size()) {
                const std::size_t room = frames.size() * 2 + 8;
                frames.reserve(room);
                results.reserve(room);
            }
            // Room for both was made above: neither push allocates, and the vector appended has
            // room for the bytes, so the assign does not either.
            appendSpare(length);
            frames.back().assign(first, last);
            results.push_back(Handed{FramePush::Queued, length});
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    bool empty() const { return frames.empty(); }

    // After pushBatch, until the next add: what became of frame i, and its length.
    std::size_t handedOver() const { return results.size(); }
    FramePush result(std::size_t i) const { return results[i].result; }
    std::size_t length(std::size_t i) const { return results[i].length; }

    // Forgets the results of the last pushBatch; the next datagram begins.
    void restart() noexcept { results.clear(); }

private:
    template <typename>
    friend class XCPFrameBufferQueue;

    // Appends to `frames` a spare vector that fits `length`, else an empty one with room for
    // it. The last few spares are looked at, so that the frames of an ODT or two of other sizes
    // in the same datagrams still find theirs. `frames` has room for one more.
    void appendSpare(std::size_t length) {
        constexpr std::size_t looked = 4;
        for (std::size_t i = 0; i < looked && i < spare.size(); ++i) {
            T& candidate = spare[spare.size() - 1 - i];
            if (candidate.capacity() >= length &&
                candidate.capacity() <= length + FRAME_POOL_SLACK) {
                frames.push_back(std::move(candidate));
                if (i != 0) candidate = std::move(spare.back());
                spare.pop_back();
                return;
            }
        }
        T fresh;
        // Rounded up as the pool's fit test expects, so that the vector serves the same
        // lengths again.
        fresh.reserve((length + FRAME_POOL_SLACK - 1) / FRAME_POOL_SLACK * FRAME_POOL_SLACK);
        frames.push_back(std::move(fresh));
    }

    std::vector<T> frames;
    // What became of each frame, and its length (its vector may be a spare again by then).
    struct Handed {
        FramePush result;
        std::size_t length;
    };
    std::vector<Handed> results;  // one per frame, as long as `frames` can hold
    std::vector<T> spare;
};

// Frames in push order. The lock guards `frames`, `heldBytes` and the pool; the count of frames
// available lives in XcpFrameBufferCount, so a consumer sleeps in the semaphore, never while
// holding the lock.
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

    // Queues the batch's frames in their order, each under the bound as push() would, under one
    // lock, and releases the count once by the number queued; batch.result(i) tells what became
    // of frame i. The vectors of refused frames, and vectors from the pool up to the number of
    // frames queued, become the batch's spares for the next datagram. Allocates only for the
    // deque's blocks (a frame it cannot make room for is refused for want of memory).
    void pushBatch(FrameBatch<T>& batch) {
        std::size_t queued = 0;
        {
            const std::unique_lock<std::mutex> guard = lockSoon();
            const uint64_t limit = limitBytes.load(std::memory_order_relaxed);
            for (std::size_t i = 0; i < batch.frames.size(); ++i) {
                T& frame = batch.frames[i];
                const uint64_t cost = charge(frame.size());
                if (heldBytes > limit || cost > limit - heldBytes) {
                    batch.results[i].result = FramePush::RefusedFull;
                    continue;
                }
                try {
                    frames.push_back(std::move(frame));
                } catch (const std::bad_alloc&) {
                    // push_back left the deque as it was and the frame in place.
                    batch.results[i].result = FramePush::RefusedNoMemory;
                    continue;
                }
                heldBytes += cost;
                ++queued;
            }
            // Still under the lock, as every release, so that the count never runs ahead.
            if (queued != 0) XcpFrameBufferCount.release(static_cast<std::ptrdiff_t>(queued));
            refillSpares(batch, queued);
        }
        batch.frames.clear();
    }

    // Claims up to max(1, most) frames (at most FRAME_TAKE_BATCH), waiting up to `timeout` for
    // the first, and moves them to `taken` in push order under one lock; false when none could be
    // claimed in time. `emptied` (vectors of frames taken before, now done with) goes back to the
    // pool in the same lock; `taken` is cleared first.
    //
    // Only the first claim waits (the standard timed acquire). The others are made under the
    // lock, for frames that the deque shows unclaimed: no producer can release while the lock is
    // held, so each of these acquires finds a count at once. A try_acquire that finds none is not
    // cheap with the standard library of GCC 12: it gives up the processor several times before
    // it fails, and on a busy machine each time can cost a scheduler slice, so claiming "while
    // one is there" held a batch back until it was full.
    bool takeBatch(std::vector<T>& taken, std::vector<T>& emptied,
                   std::chrono::milliseconds timeout, std::size_t most = FRAME_TAKE_BATCH) {
        taken.clear();
        if (!XcpFrameBufferCount.try_acquire_for(timeout)) {
            giveBack(emptied);
            return false;
        }
        std::size_t limit = std::min(std::max<std::size_t>(most, 1), FRAME_TAKE_BATCH);
        try {
            taken.reserve(limit);
        } catch (const std::bad_alloc&) {
            limit = taken.capacity();
        }
        {
            const std::unique_lock<std::mutex> guard = lockSoon();
            returnToPool(emptied);
            if (limit == 0) {
                // No room to hold even one frame: the claim goes back, the frame stays queued.
                XcpFrameBufferCount.release();
            } else {
                // The deque holds the frame claimed above and the unclaimed ones after it.
                // Should another consumer have claimed one of them and not yet taken it, an
                // acquire below fails and the batch ends there; every claim still takes exactly
                // one frame.
                const std::size_t wanted = std::min(limit, frames.size());
                std::size_t claimed = 1;
                while (claimed < wanted && XcpFrameBufferCount.try_acquire()) ++claimed;
                for (std::size_t i = 0; i < claimed && !frames.empty(); ++i) {
                    taken.push_back(std::move(frames.front()));  // within the room reserved
                    frames.pop_front();
                    heldBytes -= charge(taken.back().size());
                }
            }
        }
        emptied.clear();  // what the pool did not keep is freed outside the lock
        return !taken.empty();
    }

    // Vectors in the pool; for tests.
    std::size_t pooled() {
        std::lock_guard<std::mutex> guard(lock);
        return pool.size();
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
        pool.clear();
        poolBytes = 0;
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
    // Takes the lock, trying for it a little while before sleeping on it. A batch's hand-over
    // holds it for a few microseconds; sleeping and being woken for that costs the producer and
    // the worker more than the wait.
    std::unique_lock<std::mutex> lockSoon() {
        // Longer pauses after each failed try: a try is a write to the lock's cache line, and
        // trying without pause would slow down the holder that has to write to it as well.
        for (int pauses = 1; pauses <= LOCK_SPIN_PAUSES_MAX; pauses *= 2) {
            if (lock.try_lock()) return std::unique_lock<std::mutex>(lock, std::adopt_lock);
            for (int i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
        return std::unique_lock<std::mutex>(lock);
    }

    // The caller holds the lock. Moves the vectors of `emptied` that the pool's bounds allow into
    // it; the rest stay in `emptied`, to be freed by the caller once the lock is dropped.
    void returnToPool(std::vector<T>& emptied) noexcept {
        if (pool.size() >= FRAME_POOL_MAX_VECTORS) return;
        try {
            // Its room once, so that handing back does not allocate after the first.
            if (pool.capacity() == 0) pool.reserve(FRAME_POOL_MAX_VECTORS);
        } catch (const std::bad_alloc&) {
            return;
        }
        for (T& vector : emptied) {
            const std::size_t capacity = vector.capacity();
            if (capacity == 0 || capacity > FRAME_POOL_MAX_CAPACITY) continue;
            if (poolBytes + capacity > FRAME_POOL_MAX_BYTES) continue;
            pool.push_back(std::move(vector));  // within the room reserved
            poolBytes += capacity;
            if (pool.size() == FRAME_POOL_MAX_VECTORS) return;
        }
    }

    // Hands `emptied` back without taking a frame; it ends empty.
    void giveBack(std::vector<T>& emptied) {
        if (emptied.empty()) return;
        {
            const std::unique_lock<std::mutex> guard = lockSoon();
            returnToPool(emptied);
        }
        emptied.clear();
    }

    // The caller holds the lock. The batch's vectors left in `frames` (those refused) and up to
    // `handedOver` vectors of the pool become its spares, up to FRAME_BATCH_SPARE_MAX.
    void refillSpares(FrameBatch<T>& batch, std::size_t handedOver) noexcept {
        try {
            for (T& frame : batch.frames) {
                if (frame.capacity() == 0 || batch.spare.size() >= FRAME_BATCH_SPARE_MAX) continue;
                batch.spare.push_back(std::move(frame));
            }
            for (std::size_t i = 0;
                 i < handedOver && !pool.empty() && batch.spare.size() < FRAME_BATCH_SPARE_MAX;
                 ++i) {
                poolBytes -= pool.back().capacity();
                batch.spare.push_back(std::move(pool.back()));
                pool.pop_back();
            }
        } catch (const std::bad_alloc&) {
            // No room for more spares: the next datagram allocates its vectors.
        }
    }

    std::deque<T> frames;
    std::mutex lock;
    uint64_t heldBytes = 0;
    std::atomic<uint64_t> limitBytes;
    std::vector<T> pool;        // handed-back empty vectors, newest last
    std::size_t poolBytes = 0;  // their capacity together
};

MEASLINK_API extern XCPFrameBufferQueue<std::vector<uint8_t>> XCPFrameBuffer;

#endif
