// The intake and the worker when memory runs out, with an allocator that fails on request: a
// flood from 16 producers that once let std::bad_alloc unwind out of measlink_push_frame (through
// the XCP stack's C frames) and abort the process, and a worker whose decoding throws.
//
// This program replaces the global operator new: while a thread's failing flag is set, an
// allocation fails once the shared budget is spent.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "tests/xcp_daq_path/path_fixture.h"
#include "xcp_daq/frame_recorder.h"

// The replacements below pair malloc with free; GCC sees only the new and delete expressions
// that reach them, inlined, and takes the pair for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local bool failingThread = false;
// While set, every thread but the one named fails like a failing thread.
std::atomic<bool> failingOthers{false};
std::thread::id sparedThread;
std::atomic<int64_t> allocationBudget{0};

void* allocate(std::size_t size) {
    // acquire: sparedThread, written before the flag was set, is read after it.
    const bool failing = failingThread || (failingOthers.load(std::memory_order_acquire) &&
                                           std::this_thread::get_id() != sparedThread);
    if (failing &&
        allocationBudget.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed) <
            static_cast<int64_t>(size)) {
        throw std::bad_alloc();
    }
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

namespace {

using measlink_internal::CapturedDiagnostics;
using path_test::concat;
using path_test::eventually;
using path_test::MeasurementPathTest;
using path_test::message;
using path_test::Placement;

using Bytes = std::vector<uint8_t>;

class OutOfMemory : public MeasurementPathTest {
protected:
    void TearDown() override {
        failingOthers.store(false);
        allocationBudget.store(0);
        MeasurementPathTest::TearDown();
    }
};

// 16 producers, each 20000 datagrams of three 6-byte frames, with 4 MiB to share: the queue
// takes what memory allows and refuses the rest, each refusal counted; nothing escapes.
TEST_F(OutOfMemory, a_flood_beyond_memory_is_refused_and_counted_not_aborted) {
    constexpr int kProducers = 16;
    constexpr uint64_t kDatagrams = 20000;
    constexpr uint64_t kFramesEach = 3 * kDatagrams;
    allocationBudget.store(4 * 1024 * 1024);
    std::vector<std::thread> producers;
    {
        CapturedDiagnostics out;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([p] {
                const Bytes frame{0x00, 0x00, uint8_t(p), 0x01, 0x02, 0x03};
                const Bytes datagram = concat({message(frame), message(frame), message(frame)});
                failingThread = true;
                for (uint64_t i = 0; i < kDatagrams; ++i) {
                    measlink_push_frame(datagram.data(), datagram.size());
                }
                failingThread = false;
            });
        }
        for (std::thread& t : producers) t.join();
    }
    const uint64_t queued = XCPFrameBuffer.size();
    EXPECT_GT(measlink_frames_refused(), 0u);
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(queued + measlink_frames_refused(), kProducers * kFramesEach);
    EXPECT_EQ(measlink_exceptions_caught(), 0u);  // every refusal was the queue's own
    allocationBudget.store(0);

    // What was queued is decoded as usual.
    Placement p;
    p.name = "value";
    place(p);
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    link.stopWorkerThreads();
    EXPECT_EQ(tovrix_standin::total_writes(), queued);
}

// With a recording running, the recorder's next block cannot be had either: the frames it cannot
// take are counted as not recorded, and the queue goes on as memory allows.
TEST_F(OutOfMemory, the_recording_counts_what_it_cannot_buffer) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("measlink_oom_" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(measlink_internal::startFrameRecording(fd));
    // Less than the recorder's next 256 KiB block, which it needs after 26214 frames (10 bytes
    // each with their length); the queue takes some 30 bytes a frame until the budget is spent.
    constexpr uint64_t kFrames = 40000;
    // The recorder's writer thread shares the budget too.
    allocationBudget.store(200 * 1024);
    sparedThread = std::this_thread::get_id();
    failingOthers.store(true, std::memory_order_release);
    std::thread producer([] {
        const Bytes datagram = message({0x00, 0x00, 0x01, 0x02, 0x03, 0x04});
        for (uint64_t i = 0; i < kFrames; ++i)
            measlink_push_frame(datagram.data(), datagram.size());
    });
    producer.join();
    const auto counts = measlink_internal::stopFrameRecording();
    failingOthers.store(false);
    ::unlink(path.c_str());
    ASSERT_TRUE(counts.has_value());
    EXPECT_GT(counts->dropped, 0u);
    EXPECT_EQ(counts->recorded + counts->dropped, kFrames);
    EXPECT_EQ(measlink_frames_not_recorded(), counts->dropped);
    EXPECT_EQ(XCPFrameBuffer.size() + measlink_frames_refused(), kFrames);
    EXPECT_EQ(measlink_exceptions_caught(), 0u);
    drainQueue();
}

// An exception on the worker costs its frame and is counted and reported once; the worker goes
// on with the next frame.
TEST_F(OutOfMemory, an_exception_while_decoding_costs_one_frame_not_the_worker) {
    Placement p;
    p.name = "value";
    place(p);
    std::atomic<int> seen{0};
    tovrix_standin::set_write_observer([&](const tovrix_standin::Write& w) {
        seen.fetch_add(1);
        if (w.realValue == 2.0 || w.realValue == 3.0) throw std::runtime_error("observer failed");
    });
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    for (uint8_t v = 1; v <= 4; ++v) {
        const Bytes datagram = message({0x00, 0x00, v, 0x00, 0x00, 0x00});
        measlink_push_frame(datagram.data(), datagram.size());
    }
    ASSERT_TRUE(eventually([&] { return seen.load() == 4; }));
    link.stopWorkerThreads();
    tovrix_standin::set_write_observer({});
    EXPECT_EQ(measlink_exceptions_caught(), 2u);
    const std::vector<std::string> messages = tovrix_standin::messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("worker: caught an exception (observer failed); later ones are "
                               "only counted"),
              std::string::npos)
        << messages[0];
}

}  // namespace
