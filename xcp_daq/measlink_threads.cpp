// The frame queue's process-wide objects and the worker thread that decodes the queued frames.
#include <chrono>

#include "transport_udp/transport_udp.h"
#include "xcp_daq/decode_plan.h"
#include "xcp_daq/measlink_internal.h"

// Built in this order during static initialisation: the queue hands out copies of the sentinel
// and releases the semaphore, so both must exist before it.
std::vector<uint8_t> EmptyFrameBuffer;
XcpFrameCountSemaphore XcpFrameBufferCount{0};
XCPFrameBufferQueue<std::vector<uint8_t>> XCPFrameBuffer;

std::atomic<int32_t> frameThreadStopped{0};
int64_t XCPFrameCount = 0;

std::atomic<bool> measlink::daqProcessingFlag{false};

timespec FirstSampleTime{0, 0};

namespace {
// Bounds how long the worker sleeps in the semaphore, hence how late it notices a stop.
constexpr std::chrono::milliseconds WORKER_WAIT_TIMEOUT{100};
constexpr int WORKER_HOST_PRIORITY = 22;
}  // namespace

void measlink::HandleFrameData() {
    setprio(0, WORKER_HOST_PRIORITY);  // on failure the worker runs on at its priority
    // The one transport object of the process is created on first use; fetching it here makes
    // sure it exists before datagrams flow, whichever library a task program touches first.
    Transport_udp::instance();
    // acquire on both flags: a stop or enable set by the control thread after it finished the
    // tables is seen together with everything it wrote before.
    while (frameThreadStopped.load(std::memory_order_acquire) == 0) {
        std::vector<uint8_t> frame = XCPFrameBuffer.wait_for_buffer(WORKER_WAIT_TIMEOUT);
        if (frame.empty()) continue;
        if (FirstSampleTime.tv_sec == 0) clock_gettime(CLOCK_REALTIME, &FirstSampleTime);
        if (daqProcessingFlag.load(std::memory_order_acquire)) {
            processFrame(frame, &FirstSampleTime);
        }
    }
}

void measlink::startWorkerThreads() {
    if (frameThread) return;  // this object's worker already runs
    frameThreadStopped.store(0, std::memory_order_release);
    FirstSampleTime = {0, 0};
    frameThread = std::make_unique<std::thread>(&measlink::HandleFrameData);
}

void measlink::stopWorkerThreads() const {
    frameThreadStopped.store(1, std::memory_order_release);
    if (!frameThread) return;
    if (frameThread->joinable()) frameThread->join();
    frameThread.reset();
}

namespace measlink_internal {

void resetMeasurementPath() {
    while (XcpFrameBufferCount.try_acquire()) {
    }
    XCPFrameBuffer.clear();
    sampleClock = SampleClockState{};
    CorrectedSampleTime = {0, 0};
    LastTimeValue_nsec = 0;
    TimeValue_nsec = 0;
    FirstSampleTime = {0, 0};
    frameThreadStopped.store(0);
    measlink::daqProcessingFlag.store(false);
    withdrawDecodePlan();
}

}  // namespace measlink_internal
