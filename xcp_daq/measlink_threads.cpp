// The frame queue's process-wide objects and the worker thread that decodes the queued frames.
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "transport_udp/transport_udp.h"
#include "xcp_daq/diagnostics.h"
#include "xcp_daq/measlink_internal.h"
#include "xcp_daq/path_diagnostics.h"
#include "xcp_daq/process_state.h"

// Built in this order during static initialisation: the queue hands out copies of the sentinel
// and releases the semaphore, so both must exist before it.
std::vector<uint8_t> EmptyFrameBuffer;
XcpFrameCountSemaphore XcpFrameBufferCount{0};
XCPFrameBufferQueue<std::vector<uint8_t>> XCPFrameBuffer{MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES};

std::atomic<int32_t> frameThreadStopped{0};
int64_t XCPFrameCount = 0;

std::atomic<bool> measlink::daqProcessingFlag{false};

timespec FirstSampleTime{0, 0};

namespace {
// measlink_set_first_sample_time's time in nanoseconds since the epoch, 0 when none was given.
// Relaxed: it is written before the datagram it belongs to is pushed, and the queue's lock, taken
// by that push and by the worker's take, orders the write before the worker's read.
std::atomic<int64_t> givenFirstSampleNs{0};

void takeFirstSampleTime() {
    const int64_t given = givenFirstSampleNs.load(std::memory_order_relaxed);
    if (given > 0) {
        FirstSampleTime = {static_cast<time_t>(given / 1000000000),
                           static_cast<long>(given % 1000000000)};
        return;
    }
    clock_gettime(CLOCK_REALTIME, &FirstSampleTime);
}
}  // namespace

namespace {
// Bounds how long the worker sleeps in the semaphore, hence how late it notices a stop.
constexpr std::chrono::milliseconds WORKER_WAIT_TIMEOUT{100};
constexpr int WORKER_HOST_PRIORITY = 22;

// relaxed: a setting read once per stop, published with nothing else.
std::atomic<uint32_t> stopDrainMs{MEASLINK_DEFAULT_STOP_DRAIN_MS};

// The one worker of the process. The queue, the stop flag and the sample-time state are
// process-wide, so a second worker would share them with the first; whichever measlink object
// starts it, the worker is the process's, and any object's stop ends it. The lock guards the
// members; start, stop and ~measlink take it, the worker never does. Built after the queue, so
// destroyed before it: a worker left running at unload is stopped while the queue still exists.
struct WorkerControl {
    std::mutex lock;
    std::thread thread;
    const measlink* starter = nullptr;  // the object whose startWorkerThreads started it

    ~WorkerControl() {
        if (!thread.joinable()) return;
        frameThreadStopped.store(1, std::memory_order_release);
        thread.join();
    }
};
WorkerControl worker;

// The queue with its frames, counts and limit, the stop's drain time and the worker's flags.
const measlink_internal::ProcessStateReset frameQueueReset{[] {
    while (XcpFrameBufferCount.try_acquire()) {
    }
    XCPFrameBuffer.clear();
    XCPFrameBuffer.setLimit(MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES);
    stopDrainMs.store(MEASLINK_DEFAULT_STOP_DRAIN_MS);
    FirstSampleTime = {0, 0};
    givenFirstSampleNs.store(0);
    frameThreadStopped.store(0);
    measlink::daqProcessingFlag.store(false);
}};

// One frame through the decoder; an exception ends the frame, not the worker.
void decodeTaken(const std::vector<uint8_t>& frame) noexcept {
    try {
        measlink::processFrame(frame, &FirstSampleTime);
    } catch (const std::exception& e) {
        measlink_internal::noteException("worker", e.what());
    } catch (...) {
        measlink_internal::noteException("worker", nullptr);
    }
}

// After the stop request, while processing is enabled: the frames still queued are decoded
// until none is left or the drain time is up. Producers may still be pushing; what they push
// in that time is taken too.
void drainQueue(std::vector<std::vector<uint8_t>>& taken,
                std::vector<std::vector<uint8_t>>& emptied) {
    if (!measlink::daqProcessingFlag.load(std::memory_order_acquire)) return;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(stopDrainMs.load(std::memory_order_relaxed));
    while (std::chrono::steady_clock::now() < deadline) {
        if (!XCPFrameBuffer.takeBatch(taken, emptied, std::chrono::milliseconds(0))) return;
        for (const std::vector<uint8_t>& frame : taken) decodeTaken(frame);
        emptied.swap(taken);
    }
}

}  // namespace

void measlink::HandleFrameData() {
    setprio(0, WORKER_HOST_PRIORITY);  // on failure the worker runs on at its priority
    try {
        // The one transport object of the process is created on first use; fetching it here
        // makes sure it exists before datagrams flow, whichever library a task program touches
        // first.
        Transport_udp::instance();
    } catch (...) {
        measlink_internal::noteException("worker", "creating the transport object");
    }
    // acquire on both flags: a stop or enable set by the control thread after it finished the
    // tables is seen together with everything it wrote before.
    //
    // Frames are taken in batches of up to FRAME_TAKE_BATCH under one lock; each is then handled
    // as if taken alone. The vectors of a batch go back to the queue's pool with the next take.
    std::vector<std::vector<uint8_t>> taken;
    std::vector<std::vector<uint8_t>> emptied;
    try {
        taken.reserve(FRAME_TAKE_BATCH);
        emptied.reserve(FRAME_TAKE_BATCH);
    } catch (...) {
        // Without the room the batches grow as they are filled.
    }
    while (frameThreadStopped.load(std::memory_order_acquire) == 0) {
        bool any = false;
        try {
            any = XCPFrameBuffer.takeBatch(taken, emptied, WORKER_WAIT_TIMEOUT);
        } catch (const std::exception& e) {
            measlink_internal::noteException("worker", e.what());
        } catch (...) {
            measlink_internal::noteException("worker", nullptr);
        }
        if (!any) continue;
        for (const std::vector<uint8_t>& frame : taken) {
            if (FirstSampleTime.tv_sec == 0) takeFirstSampleTime();
            if (daqProcessingFlag.load(std::memory_order_acquire)) decodeTaken(frame);
        }
        emptied.swap(taken);
    }
    try {
        drainQueue(taken, emptied);
    } catch (const std::exception& e) {
        measlink_internal::noteException("worker", e.what());
    } catch (...) {
        measlink_internal::noteException("worker", nullptr);
    }
}

void measlink::startWorkerThreads() {
    std::lock_guard<std::mutex> guard(worker.lock);
    if (worker.thread.joinable()) {
        if (measlink_internal::debugLogOpen()) {
            measlink_internal::toDebugLog(
                measlink_internal::Level::Warning, measlink_internal::Category::Worker,
                "startWorkerThreads: a worker runs already; none started\n",
                measlink_internal::Flush::Yes);
        }
        return;
    }
    frameThreadStopped.store(0, std::memory_order_release);
    FirstSampleTime = {0, 0};
    givenFirstSampleNs.store(0, std::memory_order_relaxed);
    worker.thread = std::thread(&measlink::HandleFrameData);
    worker.starter = this;
}

void measlink::stopWorkerThreads() const {
    std::lock_guard<std::mutex> guard(worker.lock);
    frameThreadStopped.store(1, std::memory_order_release);
    if (!worker.thread.joinable()) return;
    worker.thread.join();
    worker.starter = nullptr;
    measlink_internal::framesDroppedAtStop.store(XCPFrameBuffer.size(), std::memory_order_relaxed);
    measlink_internal::flushFrameMessages();
    if (measlink_internal::debugLogOpen()) measlink_internal::reportToDebugLog();
}

namespace measlink_internal {

void stopWorkerStartedBy(const measlink* object) {
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(worker.lock);
        started = worker.thread.joinable() && worker.starter == object;
    }
    if (started) object->stopWorkerThreads();
}

}  // namespace measlink_internal

extern "C" {

MEASLINK_API void measlink_set_first_sample_time(const timespec* time) noexcept {
    int64_t ns = 0;
    if (time != nullptr && time->tv_sec > 0 && time->tv_nsec >= 0 && time->tv_nsec < 1000000000) {
        ns = static_cast<int64_t>(time->tv_sec) * 1000000000 + time->tv_nsec;
    }
    givenFirstSampleNs.store(ns, std::memory_order_relaxed);
}

MEASLINK_API void measlink_set_queue_limit(uint64_t bytes) noexcept {
    XCPFrameBuffer.setLimit(bytes == 0 ? MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES : bytes);
}

MEASLINK_API uint64_t measlink_queue_limit(void) noexcept { return XCPFrameBuffer.limit(); }

MEASLINK_API uint64_t measlink_queue_bytes(void) noexcept {
    try {
        return XCPFrameBuffer.bytes();
    } catch (...) {
        return 0;  // the queue's lock failed to lock
    }
}

MEASLINK_API uint64_t measlink_frames_refused(void) noexcept {
    return measlink_internal::framesRefused.load(std::memory_order_relaxed);
}

MEASLINK_API uint64_t measlink_frames_dropped_at_stop(void) noexcept {
    return measlink_internal::framesDroppedAtStop.load(std::memory_order_relaxed);
}

MEASLINK_API void measlink_set_stop_drain_time(uint32_t milliseconds) noexcept {
    stopDrainMs.store(milliseconds == 0 ? MEASLINK_DEFAULT_STOP_DRAIN_MS : milliseconds,
                      std::memory_order_relaxed);
}

MEASLINK_API uint64_t measlink_exceptions_caught(void) noexcept {
    return measlink_internal::exceptionsCaught.load(std::memory_order_relaxed);
}

}  // extern "C"
