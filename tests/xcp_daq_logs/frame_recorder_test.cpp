// Recording of DAQ frames into the frame dump file: the record text, replay byte for byte, a
// writer that falls behind, a write that fails, and opening and closing while producers record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/xcp_daq_logs/logs_test_support.h"
#include "xcp_daq/frame_recorder.h"
#include "xcp_daq/frame_replay_internal.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_replay.h"

namespace {

namespace fs = std::filesystem;
namespace internal = measlink_internal;
using Bytes = std::vector<uint8_t>;
using logs_test::TempDir;

std::string recordText(const Bytes& frame) {
    std::string text;
    internal::appendFrameRecord(frame.data(), frame.size(), text);
    return text;
}

Bytes sequence(int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
}

// Every frame of a replay file, read with readFrameData until it returns 0.
std::vector<Bytes> replayAll(measlink& object, const std::string& path) {
    logs_test::closeAndClear(appData.frameReadFile);
    measlink_set_replay_path(path.c_str());
    std::vector<Bytes> frames;
    EXPECT_TRUE(object.openReadFrameData());
    for (;;) {
        Bytes frame;
        if (measlink::readFrameData(&frame, 0) == 0) break;
        frames.push_back(std::move(frame));
    }
    logs_test::closeAndClear(appData.frameReadFile);
    measlink_set_replay_path(nullptr);
    return frames;
}

// A frame that names its producer and its number, padded with bytes derived from both, so that
// a frame read back shows whether it arrived whole.
Bytes numberedFrame(uint8_t producer, uint32_t number, std::size_t length) {
    Bytes frame(length);
    frame[0] = producer;
    std::memcpy(&frame[1], &number, sizeof number);
    for (std::size_t i = 5; i < length; ++i) {
        frame[i] = static_cast<uint8_t>(producer * 31 + number + i);
    }
    return frame;
}

bool parseNumberedFrame(const Bytes& frame, uint8_t& producer, uint32_t& number) {
    if (frame.size() < 5) return false;
    producer = frame[0];
    std::memcpy(&number, &frame[1], sizeof number);
    return frame == numberedFrame(producer, number, frame.size());
}

class FrameRecorder : public logs_test::WhiteBoxTest {
protected:
    void SetUp() override {
        CleanStateTest::SetUp();
        cleanUp();
    }
    void TearDown() override {
        cleanUp();
        CleanStateTest::TearDown();
    }
    void cleanUp() {
        object_.closeFrameDataDump();
        internal::stopFrameRecording();
        logs_test::resetStreams();
        appData.frameDumpFile.clear();
        std::error_code ignored;
        fs::remove(dumpPath_, ignored);
    }

    measlink object_;
    TempDir dir_;
    const std::string dumpPath_ = logs_test::frameDumpPath();
};

TEST(FrameRecordText, count_line_then_lines_of_sixteen_values) {
    EXPECT_EQ(recordText({0xab}), "1\nab\n");
    EXPECT_EQ(recordText({0x00, 0x0f, 0xf0, 0xff}), "4\n00,0f,f0,ff\n");
    EXPECT_EQ(recordText(sequence(16)), "16\n00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n");
    EXPECT_EQ(recordText(sequence(17)),
              "17\n00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n10\n");
    // The replay reader reads one data line even for a count of 0.
    EXPECT_EQ(recordText({}), "0\n\n");
}

TEST(ReplayPath, shipped_path_is_the_default_and_null_or_empty_restores_it) {
    EXPECT_EQ(internal::replayFilePath(), "/specs/api_xcp_frame_daq_data.txt");
    measlink_set_replay_path("/somewhere/else.txt");
    EXPECT_EQ(internal::replayFilePath(), "/somewhere/else.txt");
    measlink_set_replay_path(nullptr);
    EXPECT_EQ(internal::replayFilePath(), "/specs/api_xcp_frame_daq_data.txt");
    measlink_set_replay_path("/somewhere/else.txt");
    measlink_set_replay_path("");
    EXPECT_EQ(internal::replayFilePath(), "/specs/api_xcp_frame_daq_data.txt");
}

TEST_F(FrameRecorder, recorded_frames_replay_byte_for_byte) {
    std::mt19937 random(7);
    std::vector<Bytes> frames;
    for (std::size_t length : {1, 2, 15, 16, 17, 31, 32, 33, 255, 1500, 65535}) {
        Bytes frame(length);
        for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random());
        frames.push_back(frame);
    }
    ASSERT_TRUE(object_.openFrameDataDump());
    EXPECT_TRUE(internal::frameRecordingActive.load());
    for (const Bytes& frame : frames) internal::recordFrame(frame.data(), frame.size());
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_FALSE(internal::frameRecordingActive.load());
    EXPECT_EQ(internal::frameRecordingCounts().recorded, frames.size());
    EXPECT_EQ(internal::frameRecordingCounts().dropped, 0u);

    EXPECT_EQ(replayAll(object_, dumpPath_), frames);
}

TEST_F(FrameRecorder, recordings_append_and_frames_while_closed_are_not_recorded) {
    ASSERT_TRUE(object_.openFrameDataDump());
    internal::recordFrame(Bytes{0x01, 0x00}.data(), 2);
    EXPECT_TRUE(object_.closeFrameDataDump());
    // Frames that arrive while the file is closed are not recorded.
    internal::recordFrame(Bytes{0x09}.data(), 1);
    ASSERT_TRUE(object_.openFrameDataDump());
    internal::recordFrame(Bytes{0x02, 0x00, 0xaa}.data(), 3);
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_EQ(logs_test::readFile(dumpPath_), "2\n01,00\n3\n02,00,aa\n");
}

// The loss is told in the debug log when the dump file is closed.
TEST_F(FrameRecorder, frame_too_long_for_a_block_is_dropped_whole_and_reported) {
    const std::string debugLog = dir_.file("debug.log");
    appData.logFile.open(debugLog);
    appData.loggingEnabled = true;
    ASSERT_TRUE(object_.openFrameDataDump());
    const Bytes longest(internal::FRAME_RECORDING_MAX_FRAME_BYTES, 0x5a);
    const Bytes tooLong(internal::FRAME_RECORDING_MAX_FRAME_BYTES + 1, 0xa5);
    internal::recordFrame(tooLong.data(), tooLong.size());
    internal::recordFrame(longest.data(), longest.size());
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_EQ(internal::frameRecordingCounts().recorded, 1u);
    EXPECT_EQ(internal::frameRecordingCounts().dropped, 1u);
    EXPECT_EQ(logs_test::readFile(debugLog), "Frame dump: 1 frames not recorded\n");
    EXPECT_EQ(replayAll(object_, dumpPath_), std::vector<Bytes>{longest});
}

// The writer is stuck on a pipe that nobody reads: producers go on without waiting, frames
// beyond the memory bound are dropped whole, and what was accepted arrives intact once the
// pipe is read.
TEST_F(FrameRecorder, writer_that_falls_behind_drops_whole_frames_without_blocking) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_TRUE(internal::startFrameRecording(pipeEnds[1]));

    constexpr std::size_t kLength = 1000;
    const std::size_t kFrames = internal::FRAME_RECORDING_MAX_PENDING_BYTES / kLength * 2;
    for (uint32_t number = 0; number < kFrames; ++number) {
        const Bytes frame = numberedFrame(1, number, kLength);
        internal::recordFrame(frame.data(), frame.size());
    }
    const internal::FrameRecordingCounts whileStuck = internal::frameRecordingCounts();
    EXPECT_GT(whileStuck.dropped, 0u);
    EXPECT_EQ(whileStuck.recorded + whileStuck.dropped, kFrames);

    std::string text;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
            if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
        }
    });
    const auto final = internal::stopFrameRecording();
    reader.join();
    ::close(pipeEnds[0]);
    ASSERT_TRUE(final.has_value());
    EXPECT_FALSE(final->writeFailed);
    EXPECT_EQ(final->recorded, whileStuck.recorded);

    const std::string file = dir_.file("pipe.txt");
    logs_test::writeFile(file, text);
    const std::vector<Bytes> frames = replayAll(object_, file);
    ASSERT_EQ(frames.size(), final->recorded);
    int64_t previous = -1;
    for (const Bytes& frame : frames) {
        uint8_t producer = 0;
        uint32_t number = 0;
        ASSERT_TRUE(parseNumberedFrame(frame, producer, number));
        EXPECT_GT(static_cast<int64_t>(number), previous);
        previous = number;
    }
}

// The file may grow to a limit only: the write that crosses it is cut short, and the file is cut
// back to the end of its last whole record.
TEST_F(FrameRecorder, failed_write_leaves_only_whole_records) {
    const std::string file = dir_.file("limited.txt");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 10007;  // not on a record boundary
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    ASSERT_TRUE(internal::startFrameRecording(fd));
    constexpr uint32_t kFrames = 200;
    for (uint32_t number = 0; number < kFrames; ++number) {
        const Bytes frame = numberedFrame(2, number, 100);
        internal::recordFrame(frame.data(), frame.size());
    }
    const auto final = internal::stopFrameRecording();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, savedHandler);

    ASSERT_TRUE(final.has_value());
    EXPECT_TRUE(final->writeFailed);
    EXPECT_GT(final->dropped, 0u);
    EXPECT_EQ(final->recorded + final->dropped, kFrames);

    const std::string text = logs_test::readFile(file);
    EXPECT_LE(text.size(), 10007u);
    std::string expected;
    for (uint32_t number = 0; number < final->recorded; ++number) {
        const Bytes frame = numberedFrame(2, number, 100);
        internal::appendFrameRecord(frame.data(), frame.size(), expected);
    }
    EXPECT_EQ(text, expected);
}

// Producers record while the control thread opens and closes the dump file again and again;
// every frame read back is whole, and each producer's frames keep their order.
TEST_F(FrameRecorder, opening_and_closing_while_producers_record) {
    constexpr int kProducers = 4;
    constexpr int kCycles = 40;
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &stop] {
            for (uint32_t number = 0; !stop.load(std::memory_order_relaxed); ++number) {
                const Bytes frame = numberedFrame(static_cast<uint8_t>(p), number, 5 + number % 40);
                // As the intake does: one relaxed test while recording is off.
                if (internal::frameRecordingActive.load(std::memory_order_relaxed)) {
                    internal::recordFrame(frame.data(), frame.size());
                }
                if (number % 64 == 0) std::this_thread::yield();
            }
        });
    }
    uint64_t recorded = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(object_.openFrameDataDump());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(object_.closeFrameDataDump());
        recorded += internal::frameRecordingCounts().recorded;
        EXPECT_EQ(internal::frameRecordingCounts().dropped, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    for (std::thread& producer : producers) producer.join();
    EXPECT_GT(recorded, 0u);

    const std::vector<Bytes> frames = replayAll(object_, dumpPath_);
    EXPECT_EQ(frames.size(), recorded);
    std::map<uint8_t, int64_t> last;
    for (const Bytes& frame : frames) {
        uint8_t producer = 0;
        uint32_t number = 0;
        ASSERT_TRUE(parseNumberedFrame(frame, producer, number));
        ASSERT_LT(producer, kProducers);
        auto [it, inserted] = last.try_emplace(producer, -1);
        EXPECT_GT(static_cast<int64_t>(number), it->second) << "producer " << int(producer);
        it->second = number;
    }
}

}  // namespace

namespace {

// The child of the full-disk test: 0 when every frame is accounted for, else the failed step.
int recordOntoAFullDisk(const std::string& mountPoint) {
    const bool tmpfs = ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("measlink-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!tmpfs) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 2;
    }
    const std::string file = mountPoint + "/frames.txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || !internal::startFrameRecording(fd)) return 3;
    auto push = [](uint32_t first, uint32_t count) {
        for (uint32_t number = first; number < first + count; ++number) {
            const Bytes frame = numberedFrame(0x01, number, 100);
            Bytes datagram{100, 0, 0, 0};
            datagram.insert(datagram.end(), frame.begin(), frame.end());
            measlink_push_frame(datagram.data(), datagram.size());
        }
    };
    push(0, 2000);  // some 600 kB of records: far more than the disk holds
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!internal::frameRecordingCounts().writeFailed &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!internal::frameRecordingCounts().writeFailed) return 4;
    push(2000, 1000);  // after the failure
    const auto final = internal::stopFrameRecording();
    if (!final || !final->writeFailed) return 5;
    if (final->recorded + final->dropped != 3000) return 6;
    if (final->dropped < 1000 || measlink_frames_not_recorded() != final->dropped) {
        return 7;
    }
    measlink object;
    if (replayAll(object, file).size() != final->recorded) return 8;
    std::fprintf(stderr, "%s: %llu recorded, %llu not recorded\n",
                 tmpfs ? "tmpfs" : "file size limit",
                 static_cast<unsigned long long>(final->recorded),
                 static_cast<unsigned long long>(final->dropped));
    return 0;
}

// The disk fills under a recording fed by the intake, as in a run that recorded 16,025 of
// 22,203 frames and reported 103: every frame handed over after the failed write counts as not
// recorded, and the file holds exactly the frames recorded. A small tmpfs in a mount namespace
// of the child's own where the machine allows it; else a file size limit makes the write fail.
TEST_F(FrameRecorder, a_full_disk_under_the_intake_counts_every_frame_not_recorded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string mountPoint = dir_.file("disk");
    ASSERT_TRUE(fs::create_directory(mountPoint));
    EXPECT_EXIT(std::_Exit(recordOntoAFullDisk(mountPoint)), ::testing::ExitedWithCode(0),
                "recorded, [0-9]+ not recorded");
}

}  // namespace
