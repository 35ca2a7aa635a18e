// Recording of the DAQ frames that the intake queues, for offline replay.
#ifndef MEASLINK_FRAME_RECORDER_H
#define MEASLINK_FRAME_RECORDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace measlink_internal {

// Set while the frame dump file is open. The intake tests it once per queued frame with a relaxed
// load: a frame that races with opening or closing may or may not be recorded, and either is fine.
extern std::atomic<bool> frameRecordingActive;

// Records one DAQ frame (PID first). Called by the intake, on the producer's thread, only while
// frameRecordingActive is set; must not block on disk I/O.
void recordFrame(const uint8_t* packet, std::size_t length);

}  // namespace measlink_internal

#endif
