// Recording of DAQ frames into the frame dump file: producers copy frames into memory blocks, a
// writer thread of the recording's own formats them as replay records and writes them.
#include "xcp_daq/frame_recorder.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "xcp_daq/measlink.h"

namespace measlink_internal {

std::atomic<bool> frameRecordingActive{false};

namespace {

// How long a frame may wait in a partly filled block before the writer takes the block anyway:
// bounds how far the file lags behind the measurement when traffic is light.
constexpr std::chrono::milliseconds FLUSH_INTERVAL{100};

// Each frame is held in a block as a 4-byte length (host byte order) followed by its bytes.
constexpr std::size_t LENGTH_PREFIX_BYTES = 4;

struct Block {
    std::vector<uint8_t> bytes;  // length-prefixed frames, back to back
    uint64_t frames = 0;
};

Block newBlock() {
    Block block;
    block.bytes.reserve(FRAME_RECORDING_BLOCK_BYTES);
    return block;
}

enum class RecordingState {
    Idle,       // no recording: frames are ignored
    Accepting,  // frames are buffered for the writer
    Failed,     // a write failed: frames are counted as dropped
    Stopping,   // the writer is writing what is left and will end
};

// Cuts the file back to `size` after a failed write, so that it ends with a whole record.
void cutBack(int fd, off_t size) {
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
}

class FrameRecorder {
public:
    ~FrameRecorder() { stop(); }

    void record(const uint8_t* packet, std::size_t length) {
        bool wakeWriter = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (state == RecordingState::Failed) ++counts.dropped;
            if (state != RecordingState::Accepting) return;
            const std::size_t need = LENGTH_PREFIX_BYTES + length;
            if (packet == nullptr || length > FRAME_RECORDING_MAX_FRAME_BYTES ||
                pendingBytes + need > FRAME_RECORDING_MAX_PENDING_BYTES) {
                ++counts.dropped;
                return;
            }
            if (current.bytes.size() + need > current.bytes.capacity()) {
                // No memory for a fresh block, or for the writer's list: the frame is counted
                // as not recorded, and the block being filled stays as it is.
                try {
                    Block next = takeSpareBlock();
                    full.push_back(std::move(current));
                    current = std::move(next);
                } catch (const std::bad_alloc&) {
                    ++counts.dropped;
                    return;
                }
                wakeWriter = true;
            }
            const auto prefix = static_cast<uint32_t>(length);
            const auto* prefixBytes = reinterpret_cast<const uint8_t*>(&prefix);
            current.bytes.insert(current.bytes.end(), prefixBytes,
                                 prefixBytes + LENGTH_PREFIX_BYTES);
            current.bytes.insert(current.bytes.end(), packet, packet + length);
            ++current.frames;
            pendingBytes += need;
            ++counts.recorded;
        }
        if (wakeWriter) wake.notify_one();
    }

    bool start(int descriptor) {
        stop();
        {
            std::lock_guard<std::mutex> guard(mutex);
            counts = FrameRecordingCounts{};
            current = newBlock();
            // Room for every block there can be (the pending bound's worth, the one being
            // filled and the writer's), so that handing blocks back never allocates.
            spare.reserve(FRAME_RECORDING_MAX_PENDING_BYTES / FRAME_RECORDING_BLOCK_BYTES + 2);
            pendingBytes = 0;
            state = RecordingState::Accepting;
        }
        fd = descriptor;
        try {
            writer = std::thread(&FrameRecorder::writeLoop, this);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> guard(mutex);
            state = RecordingState::Idle;
            releaseBlocks();
            ::close(fd);
            fd = -1;
            return false;
        }
        frameRecordingActive.store(true, std::memory_order_relaxed);
        return true;
    }

    std::optional<FrameRecordingCounts> stop() {
        if (!writer.joinable()) return std::nullopt;
        frameRecordingActive.store(false, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> guard(mutex);
            state = RecordingState::Stopping;
        }
        wake.notify_one();
        writer.join();
        ::close(fd);
        fd = -1;
        std::lock_guard<std::mutex> guard(mutex);
        counts.recorded -= current.frames;
        counts.dropped += current.frames;
        state = RecordingState::Idle;
        releaseBlocks();
        return counts;
    }

    FrameRecordingCounts currentCounts() {
        std::lock_guard<std::mutex> guard(mutex);
        return counts;
    }

private:
    // Takes every block that is due, writes it without the lock, and hands the emptied blocks
    // back for reuse. Ends after the pass that follows the request to stop.
    // The writer thread's body. Without memory for its own work the writer gives the recording
    // up like a failed write: nothing may leave a thread's function.
    void writeLoop() noexcept {
        try {
            writeUntilStopped();
        } catch (const std::bad_alloc&) {
            abandon();
        }
    }

    // Counts every frame not yet in the file as not recorded and refuses further ones.
    void abandon() {
        std::lock_guard<std::mutex> guard(mutex);
        uint64_t lost = current.frames + inFlightFrames;
        for (const Block& block : full) lost += block.frames;
        full.clear();
        current.bytes.clear();
        current.frames = 0;
        inFlightFrames = 0;
        pendingBytes = 0;
        counts.recorded -= lost;
        counts.dropped += lost;
        counts.writeFailed = true;
        if (state == RecordingState::Accepting) state = RecordingState::Failed;
    }

    void writeUntilStopped() {
        std::string text;
        std::vector<std::size_t> recordEnds;
        std::deque<Block> batch;
        bool failed = false;
        for (;;) {
            batch.clear();
            bool stopping = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_for(lock, FLUSH_INTERVAL, [this] {
                    return state == RecordingState::Stopping || !full.empty();
                });
                stopping = state == RecordingState::Stopping;
                // A partly filled block is taken on the flush interval and at the end.
                if ((full.empty() || stopping) && !current.bytes.empty()) {
                    try {
                        Block next = takeSpareBlock();
                        full.push_back(std::move(current));
                        current = std::move(next);
                    } catch (const std::bad_alloc&) {
                        // No memory for a fresh block: the partly filled one waits for a later
                        // pass; one still waiting at the stop counts as not recorded there.
                    }
                }
                batch.swap(full);
                for (const Block& block : batch) inFlightFrames += block.frames;
            }
            uint64_t lost = 0;
            for (Block& block : batch) {
                if (failed) {
                    lost += block.frames;
                    continue;
                }
                uint64_t written = 0;
                try {
                    written = writeBlock(block, text, recordEnds);
                } catch (const std::bad_alloc&) {
                    // No memory to format the block: its frames are lost like a failed write's.
                }
                if (written < block.frames) {
                    failed = true;
                    lost += block.frames - written;
                }
            }
            {
                std::lock_guard<std::mutex> guard(mutex);
                for (Block& block : batch) {
                    pendingBytes -= block.bytes.size();
                    block.bytes.clear();
                    block.frames = 0;
                    spare.push_back(std::move(block));
                }
                inFlightFrames = 0;
                counts.recorded -= lost;
                counts.dropped += lost;
                if (failed) {
                    counts.writeFailed = true;
                    // frameRecordingActive stays set: the intake keeps handing frames over, so
                    // that every one of them is counted as not recorded until the stop.
                    if (state == RecordingState::Accepting) state = RecordingState::Failed;
                }
            }
            if (stopping) return;
        }
    }

    // Formats one block and appends it to the file with as few write calls as the kernel allows.
    // Returns the number of the block's frames that are now whole records in the file; on a
    // failed write the file is cut back to the end of the last of them.
    uint64_t writeBlock(const Block& block, std::string& text, std::vector<std::size_t>& ends) {
        text.clear();
        ends.clear();
        text.reserve(block.bytes.size() * 3 + block.frames * 16);
        const uint8_t* position = block.bytes.data();
        const uint8_t* const end = position + block.bytes.size();
        while (end - position >= static_cast<std::ptrdiff_t>(LENGTH_PREFIX_BYTES)) {
            uint32_t length = 0;
            std::memcpy(&length, position, LENGTH_PREFIX_BYTES);
            position += LENGTH_PREFIX_BYTES;
            if (static_cast<std::size_t>(end - position) < length) break;
            appendFrameRecord(position, length, text);
            ends.push_back(text.size());
            position += length;
        }

        // With O_APPEND the writes land at the end, which is where this block begins.
        const off_t blockStart = ::lseek(fd, 0, SEEK_END);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        if (written == text.size()) return ends.size();

        uint64_t whole = 0;
        std::size_t keep = 0;
        for (std::size_t recordEnd : ends) {
            if (recordEnd > written) break;
            keep = recordEnd;
            ++whole;
        }
        if (blockStart >= 0 && keep < written) cutBack(fd, blockStart + static_cast<off_t>(keep));
        return whole;
    }

    // Under the mutex.
    Block takeSpareBlock() {
        if (spare.empty()) return newBlock();
        Block block = std::move(spare.back());
        spare.pop_back();
        return block;
    }

    // Under the mutex, with no writer running.
    void releaseBlocks() {
        current = Block{};
        full.clear();
        spare.clear();
        pendingBytes = 0;
    }

    // Guards everything below it up to `writer`. Held by producers for one frame's copy and by
    // the writer for the hand-over of blocks; never held during disk I/O.
    std::mutex mutex;
    std::condition_variable wake;  // the writer waits on it for full blocks or the stop
    RecordingState state = RecordingState::Idle;
    Block current;                 // the block that producers fill
    std::deque<Block> full;        // blocks waiting for the writer, oldest first
    std::vector<Block> spare;      // emptied blocks for reuse
    std::size_t pendingBytes = 0;  // bytes in current, full and the writer's batch
    uint64_t inFlightFrames = 0;   // frames in the writer's batch, not yet accounted for
    FrameRecordingCounts counts;

    // Control thread only (start and stop); the writer reads fd, which start sets before it
    // creates the thread and stop changes only after joining it.
    std::thread writer;
    int fd = -1;
};

FrameRecorder frameRecorder;

}  // namespace

void recordFrame(const uint8_t* packet, std::size_t length) {
    frameRecorder.record(packet, length);
}

bool startFrameRecording(int fd) { return frameRecorder.start(fd); }

std::optional<FrameRecordingCounts> stopFrameRecording() { return frameRecorder.stop(); }

FrameRecordingCounts frameRecordingCounts() { return frameRecorder.currentCounts(); }

void appendFrameRecord(const uint8_t* packet, std::size_t length, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (packet == nullptr) length = 0;
    out += std::to_string(length);
    out += '\n';
    if (length == 0) {
        out += '\n';
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        out += kDigits[packet[i] >> 4];
        out += kDigits[packet[i] & 0x0f];
        // Sixteen values a line: the replay reader takes no more from one line.
        out += (i % 16 == 15 || i + 1 == length) ? '\n' : ',';
    }
}

}  // namespace measlink_internal

extern "C" MEASLINK_API uint64_t measlink_frames_not_recorded(void) noexcept {
    try {
        return measlink_internal::frameRecordingCounts().dropped;
    } catch (...) {
        return 0;  // the recorder's lock failed to lock
    }
}
