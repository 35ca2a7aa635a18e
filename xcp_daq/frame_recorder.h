// Recording of the DAQ frames that the intake queues, for offline replay.
//
// While the frame dump file is open, every DAQ frame is appended to it as one replay record: a
// count line (the frame's length in decimal) and then data lines of at most sixteen two-digit
// lowercase hexadecimal values separated by commas. Placed at the replay path, such a file gives
// the same frames back through measlink::readFrameData, byte for byte.
//
// Threads:
// - producers (any number, any thread) call recordFrame; it copies the frame's bytes into an
//   in-memory block under the recorder's own mutex and never touches the disk;
// - one writer thread per recording, started by startFrameRecording, formats the blocks (a full
//   one at once, a partly filled one after at most 100 ms) and writes them with write(2); it
//   holds the mutex only to hand blocks over, never while writing;
// - the control thread starts and stops a recording (openFrameDataDump, closeFrameDataDump).
// Whether a frame is accepted is decided under the mutex, so a recording can be started and
// stopped while frames flow.
//
// When the writer falls behind: frames wait in memory up to FRAME_RECORDING_MAX_PENDING_BYTES;
// beyond that the incoming frame is dropped whole and counted. The producer never waits for the
// disk, and the file only ever receives whole records. If a write fails (disk full, I/O error) the
// file is cut back to the end of its last whole record and the recording stops accepting frames;
// every frame handed over after that, up to the stop, is counted as dropped.
#ifndef MEASLINK_FRAME_RECORDER_H
#define MEASLINK_FRAME_RECORDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace measlink_internal {

// Raw frame bytes that the writer formats and writes at once: large enough that one write(2)
// carries many frames (about 3 text characters per byte: two digits and a comma or line end),
// and larger than the largest XCP packet (65535 bytes, a 16-bit LEN) with its 4-byte length
// prefix, so that any frame fits into an empty block.
inline constexpr std::size_t FRAME_RECORDING_BLOCK_BYTES = std::size_t{256} * 1024;

// Frames accepted but not yet written, counted with their length prefixes: 64 blocks. At 12.5 MB/s
// of DAQ traffic (a saturated 100 Mbit/s link) this rides out a disk stall of more than a second.
inline constexpr std::size_t FRAME_RECORDING_MAX_PENDING_BYTES = 64 * FRAME_RECORDING_BLOCK_BYTES;

// Frames longer than this cannot be recorded (they would not fit into a block) and are counted
// as dropped: a block minus the 4-byte length prefix.
inline constexpr std::size_t FRAME_RECORDING_MAX_FRAME_BYTES = FRAME_RECORDING_BLOCK_BYTES - 4;

// Set while a recording accepts frames. The intake tests it once per queued frame with a relaxed
// load and calls recordFrame only while it is set; it is a hint that keeps the path free of any
// further cost while no recording runs. A frame that races with starting or stopping may or may
// not be recorded: recordFrame decides under the recorder's mutex, so either way is safe.
extern std::atomic<bool> frameRecordingActive;

// Records one DAQ frame (PID first). Any thread; never blocks on disk I/O, only on the recorder's
// mutex, which no thread holds for longer than a copy of one frame or a hand-over of blocks.
void recordFrame(const uint8_t* packet, std::size_t length);

// Starts a recording that appends to `fd`, a file opened for writing in append mode; the recorder
// owns the descriptor from now on and closes it when the recording stops (or when this call
// fails). Stops a recording still running first. Returns false when the writer thread cannot be
// started. Control thread only.
bool startFrameRecording(int fd);

struct FrameRecordingCounts {
    uint64_t recorded = 0;     // frames in the file, or accepted and on their way to it
    uint64_t dropped = 0;      // frames not recorded: buffer full, too long, or a write failed
    bool writeFailed = false;  // a write failed; the file ends at its last whole record
};

// Stops accepting frames, writes every frame accepted so far, joins the writer and closes the
// descriptor; returns the recording's final counts. Returns nothing when no recording runs.
// Control thread only.
std::optional<FrameRecordingCounts> stopFrameRecording();

// Counts of the recording running now (or of the last one, after it stopped). Any thread.
FrameRecordingCounts frameRecordingCounts();

// Appends one frame's replay record to `out`. The writer's formatter; also for tools and tests.
// A frame of no bytes gets an empty data line: the replay reader always reads at least one data
// line per record, so the empty line keeps the records after it in step.
void appendFrameRecord(const uint8_t* packet, std::size_t length, std::string& out);

}  // namespace measlink_internal

#endif
