// A datagram's frames handed to the queue together and taken by the worker in batches: order and
// bound as for single frames, a batch taken as soon as a frame is there, the vectors reused so
// that a warm path allocates nothing, and a pool that gives a burst's memory back.
//
// This program replaces the global operator new, to count allocations, and sched_yield, to count
// how often the queue gives up the processor.
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/xcp_daq_path/path_fixture.h"

// The replacements below pair malloc with free; GCC sees only the new and delete expressions
// that reach them, inlined, and takes the pair for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> yields{0};

void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

// The standard library's semaphore yields through this call; counted, then passed on as the
// kernel's own (a plain return would do as well: yielding is only a hint).
extern "C" int sched_yield() noexcept {
    yields.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

namespace {

using measlink_internal::CapturedDiagnostics;
using path_test::MeasurementPathTest;
using path_test::message;

using Bytes = std::vector<uint8_t>;

// A DAQ packet of `size` bytes (at least 2) whose bytes after the PID tell it apart.
Bytes packet(std::size_t size, uint32_t tag) {
    Bytes bytes(size, 0);
    for (std::size_t i = 1; i < size; ++i) bytes[i] = static_cast<uint8_t>(tag >> (8 * (i % 4)));
    return bytes;
}

// A datagram of the given packets, in this order.
Bytes datagramOf(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& p : packets) {
        const Bytes m = message(p);
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

void push(const Bytes& datagram) { measlink_push_frame(datagram.data(), datagram.size()); }

class QueueBatch : public MeasurementPathTest {
protected:
    // Takes batches, each handing back the one before, until the queue is empty.
    std::vector<Bytes> takeAll() {
        std::vector<Bytes> all;
        while (XCPFrameBuffer.takeBatch(taken, emptied, std::chrono::milliseconds(0))) {
            all.insert(all.end(), taken.begin(), taken.end());
            emptied.swap(taken);
        }
        return all;
    }

    std::vector<Bytes> taken;
    std::vector<Bytes> emptied;
};

TEST_F(QueueBatch, frames_of_several_datagrams_come_out_in_push_order) {
    std::vector<Bytes> expected;
    for (uint32_t d = 0; d < 40; ++d) {
        std::vector<Bytes> packets;
        for (uint32_t f = 0; f < 5; ++f) packets.push_back(packet(6 + (f % 3) * 10, d * 5 + f));
        push(datagramOf(packets));
        expected.insert(expected.end(), packets.begin(), packets.end());
    }
    EXPECT_EQ(takeAll(), expected);
}

// The bound is tested frame by frame within the datagram, in its order, as for single pushes:
// a frame that does not fit is refused and a later, smaller one may still fit.
TEST_F(QueueBatch, a_datagram_refused_in_part_keeps_the_frames_that_fit_in_their_order) {
    const auto charge = [](std::size_t n) { return XCPFrameBufferQueue<Bytes>::charge(n); };
    measlink_set_queue_limit(charge(10) + charge(6));
    const std::vector<Bytes> packets = {packet(10, 1), packet(20, 2), packet(6, 3), packet(6, 4)};
    CapturedDiagnostics out;
    push(datagramOf(packets));
    EXPECT_EQ(measlink_frames_refused(), 2u);
    EXPECT_EQ(out.standardOutput(),
              "Frame queue full (limit 144 bytes): frame of 20 bytes refused\n"
              "Frame queue full (limit 144 bytes): frame of 6 bytes refused\n");
    EXPECT_EQ(takeAll(), (std::vector<Bytes>{packets[0], packets[2]}));
}

// With GCC 12's library, a try_acquire that finds no count yields the processor several times
// before it fails; claiming "while one is left" held each batch back, on a busy machine, until
// 64 frames had arrived. A batch claims only what the queue shows unclaimed.
TEST_F(QueueBatch, a_batch_takes_what_is_queued_without_giving_up_the_processor) {
    struct Case {
        std::size_t queued;
        std::vector<std::size_t> batches;
    };
    for (const Case& c : {Case{1, {1}}, Case{3, {3}}, Case{64, {64}}, Case{100, {64, 36}}}) {
        for (std::size_t i = 0; i < c.queued; ++i) push(datagramOf({packet(8, uint32_t(i))}));
        yields.store(0);
        std::vector<std::size_t> sizes;
        while (XCPFrameBuffer.takeBatch(taken, emptied, std::chrono::milliseconds(100))) {
            sizes.push_back(taken.size());
            if (XCPFrameBuffer.size() == 0) break;  // the next take would wait, and may yield
        }
        EXPECT_EQ(sizes, c.batches) << c.queued << " queued";
        EXPECT_EQ(yields.load(), 0u) << c.queued << " queued";
    }
    // The probe sees what it looks for: the failing try_acquire that batches once ended with.
    yields.store(0);
    EXPECT_FALSE(XcpFrameBufferCount.try_acquire());
    EXPECT_GT(yields.load(), 0u);
}

TEST_F(QueueBatch, a_warm_path_allocates_no_frame) {
    const Bytes datagram =
        datagramOf({packet(10, 1), packet(10, 2), packet(22, 3), packet(10, 4), packet(40, 5)});
    const auto round = [&] {
        for (int i = 0; i < 8; ++i) push(datagram);
        ASSERT_TRUE(XCPFrameBuffer.takeBatch(taken, emptied, std::chrono::milliseconds(0)));
        ASSERT_EQ(taken.size(), 40u);
        emptied.swap(taken);
    };
    for (int i = 0; i < 20; ++i) round();  // the deque's blocks, the pool and the spares fill
    allocations.store(0);
    for (int i = 0; i < 1000; ++i) round();
    // What is left is the double-ended queue's own: a block of 512 bytes, room for 21 frames'
    // vectors, allocated as the back moves on (and freed as the front leaves it).
    EXPECT_LE(allocations.load(), 40000u / 21 + 1) << "over 40000 frames";
    takeAll();
}

// After a burst the pool keeps what its bounds allow and frees the rest.
TEST_F(QueueBatch, the_pool_keeps_no_more_than_its_bounds_after_a_burst) {
    struct Case {
        std::size_t frameSize;
        std::size_t most;  // vectors the pool may keep of frames this long
    };
    for (const Case& c : {Case{6, FRAME_POOL_MAX_VECTORS},
                          Case{1400, FRAME_POOL_MAX_BYTES / 1408},  // capacity rounded up to 16
                          Case{5000, 0}}) {  // beyond FRAME_POOL_MAX_CAPACITY
        for (uint32_t i = 0; i < 10000; ++i) push(datagramOf({packet(c.frameSize, i)}));
        EXPECT_EQ(takeAll().size(), 10000u);
        XCPFrameBuffer.takeBatch(taken, emptied, std::chrono::milliseconds(0));  // hands back
        EXPECT_EQ(XCPFrameBuffer.pooled(), c.most) << c.frameSize << "-byte frames";
        XCPFrameBuffer.clear();
    }
}

}  // namespace
