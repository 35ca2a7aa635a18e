// The measurement library's part of the process state, as any program linked to libmeaslink
// reaches it: the frame queue, the processing switch and appData's files.
#ifndef MEASLINK_TESTS_STATE_MEASLINK_H
#define MEASLINK_TESTS_STATE_MEASLINK_H

#include <gtest/gtest.h>

#include <fstream>

#include "xcp_daq/frame_buffer_queue.h"
#include "xcp_daq/measlink.h"

namespace test_support {

// Closes a stream of appData and forgets a failed open, so that the next open starts clean.
template <typename Stream>
void closeAndClear(Stream& stream) {
    if (stream.is_open()) stream.close();
    stream.clear();
}

// The debug and table logs closed, logging off, no replay file open.
inline void closeLogStreams() {
    closeAndClear(appData.logFile);
    closeAndClear(appData.odtTableFile);
    closeAndClear(appData.frameReadFile);
    appData.loggingEnabled = false;
}

struct MeasurementLibraryState {
    // What the published interface can put back; the queue's contents and counts need the
    // library's inside (MeasurementPathState).
    static void reset() {
        measlink::disableDAQProcessing();
        closeLogStreams();
    }

    static void check() {
        // Nothing left queued, neither a frame nor a count without its frame.
        EXPECT_EQ(XCPFrameBuffer.size(), 0u) << "frames left in the queue";
        EXPECT_EQ(measlink_queue_bytes(), 0u) << "bytes charged to an empty queue";
        EXPECT_FALSE(XcpFrameBufferCount.try_acquire()) << "a queue count without its frame";
        EXPECT_FALSE(measlink::daqProcessingFlag.load()) << "processing left enabled";
        EXPECT_FALSE(appData.frameDumpFile.is_open()) << "the frame dump left open";
        EXPECT_FALSE(appData.logFile.is_open()) << "the debug log left open";
        EXPECT_FALSE(appData.odtTableFile.is_open()) << "the table log left open";
    }
};

}  // namespace test_support

#endif
