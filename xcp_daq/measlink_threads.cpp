// Frame intake, the frame queue and the worker thread.
#include "xcp_daq/measlink.h"

// Built in this order during static initialisation: the queue hands out copies of the sentinel
// and releases the semaphore, so both must exist before it.
std::vector<uint8_t> EmptyFrameBuffer;
XcpFrameCountSemaphore XcpFrameBufferCount{0};
XCPFrameBufferQueue<std::vector<uint8_t>> XCPFrameBuffer;

std::atomic<int32_t> frameThreadStopped{0};
int64_t XCPFrameCount = 0;

std::atomic<bool> measlink::daqProcessingFlag{false};
