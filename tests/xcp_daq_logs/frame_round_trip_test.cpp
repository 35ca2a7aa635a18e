// Round trip: frames recorded into the frame dump file while the worker decodes them live, then
// replayed through readFrameData and processFrame, give the same host writes as the live run.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/xcp_daq_logs/logs_test_support.h"
#include "xcp_daq/frame_recorder.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_internal.h"
#include "xcp_daq/measlink_replay.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct SeenWrite {
    std::string name;
    bool isInteger;
    int32_t integerValue;
    double realValue;
    int64_t seconds;
    long nanoseconds;

    bool operator==(const SeenWrite& other) const {
        // Real values compared bit for bit: the replay must decode exactly the same bytes.
        return std::tie(name, isInteger, integerValue, seconds, nanoseconds) ==
                   std::tie(other.name, other.isInteger, other.integerValue, other.seconds,
                            other.nanoseconds) &&
               std::bit_cast<uint64_t>(realValue) == std::bit_cast<uint64_t>(other.realValue);
    }
};

void PrintTo(const SeenWrite& w, std::ostream* out) {
    *out << w.name << '='
         << (w.isInteger ? std::to_string(w.integerValue) : std::to_string(w.realValue)) << '@'
         << w.seconds << '.' << w.nanoseconds;
}

class WriteLog {
public:
    void start() {
        tovrix_standin::set_write_observer([this](const tovrix_standin::Write& w) {
            std::lock_guard<std::mutex> guard(mutex_);
            writes_.push_back({w.name, w.isInteger, w.integerValue, w.realValue,
                               static_cast<int64_t>(w.sampleTime.tv_sec), w.sampleTime.tv_nsec});
        });
    }
    void stop() { tovrix_standin::set_write_observer({}); }
    std::vector<SeenWrite> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(writes_, {});
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(mutex_);
        return writes_.size();
    }

private:
    std::mutex mutex_;
    std::vector<SeenWrite> writes_;
};

Bytes message(const Bytes& packet) {
    Bytes bytes{static_cast<uint8_t>(packet.size() & 0xff),
                static_cast<uint8_t>(packet.size() >> 8), 0x00, 0x00};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

void appendLittleEndian(Bytes& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class FrameRoundTrip : public logs_test::WhiteBoxTest {
protected:
    void SetUp() override {
        CleanStateTest::SetUp();
        removeDump();
    }
    void TearDown() override {
        writes_.stop();
        object_.stopWorkerThreads();
        object_.closeFrameDataDump();
        logs_test::resetStreams();
        measlink_set_replay_path(nullptr);
        appData.registeredName.clear();
        CleanStateTest::TearDown();
        removeDump();
    }

    void removeDump() {
        std::error_code ignored;
        fs::remove(dumpPath_, ignored);
    }

    void registerMeasurements() {
        appData.registeredName = "xcpdaq";
        struct Measurement {
            const char* name;
            int kind, daqList, odt, entry, size;
            unsigned char mode;
            double factor, offset;
            int byteOrder;
            double minimum, maximum;
            measurementDataType type;
        };
        const Measurement measurements[] = {
            // List 0: a time-stamped ODT 0 and a plain ODT 1.
            {"rpm", TVX_KIND_INTEGER, 0, 0, 0, 2, 0x10, 1, 0, 0, 0, 8000, MEASUREMENT_UNSIGNED},
            {"coolant", TVX_KIND_INTEGER, 0, 0, 1, 1, 0x10, 1, -40, 1, -40, 215,
             MEASUREMENT_UNSIGNED},
            {"lambda", TVX_KIND_REAL, 0, 0, 2, 4, 0x10, 0.001, 0, 1, 0, 10, MEASUREMENT_UNSIGNED},
            {"odometer", TVX_KIND_INTEGER, 0, 1, 0, 8, 0x10, 1, 0, 1, 0, 1e12,
             MEASUREMENT_UNSIGNED},
            {"torque", TVX_KIND_DOUBLE, 0, 1, 1, 4, 0x10, 1, 0, 1, -1000, 1000,
             MEASUREMENT_FLOAT32},
            // List 1: one ODT without timestamp, big-endian signed values.
            {"offset_mv", TVX_KIND_REAL, 1, 2, 0, 2, 0, 0.5, 0, 0, -2000, 2000, MEASUREMENT_SIGNED},
        };
        for (const Measurement& m : measurements) {
            ASSERT_TRUE(tovrix_standin::define_variable(m.name, m.kind, "xcpdaq"));
            measlink::addMeasurement(m.name, m.daqList, m.odt, m.entry, m.size, m.mode);
            measlink::addComputeMethod(m.name, m.daqList, 0, m.factor, m.offset, 0, m.byteOrder,
                                       m.minimum, m.maximum);
            if (m.type != MEASUREMENT_UNSIGNED) {
                measlink::setMeasurementType(m.name, m.daqList, m.type);
            }
        }
    }

    // One datagram per cycle: list 0's ODT 0 (time-stamped) and ODT 1, list 1's ODT 2, and a
    // response that the intake drops; every fifth cycle also a packet of an unregistered ODT.
    static Bytes datagram(uint32_t cycle) {
        Bytes odt0{0x00, 0x00};
        appendLittleEndian(odt0, 1000000u * cycle + 17u, 4);  // timestamp, 1 ms a cycle
        odt0.push_back(static_cast<uint8_t>((800 + cycle) >> 8));
        odt0.push_back(static_cast<uint8_t>((800 + cycle) & 0xff));
        odt0.push_back(static_cast<uint8_t>(60 + cycle % 100));
        appendLittleEndian(odt0, 900 + cycle * 7 % 300, 4);

        Bytes odt1{0x01, 0x00};
        appendLittleEndian(odt1, 123456789ull * cycle, 8);
        float torque = -250.5f + static_cast<float>(cycle);
        uint32_t torqueBits = 0;
        std::memcpy(&torqueBits, &torque, sizeof torqueBits);
        appendLittleEndian(odt1, torqueBits, 4);

        const auto millivolts = static_cast<uint16_t>(static_cast<int16_t>(-1000 + 13 * cycle));
        const Bytes odt2{0x02, 0x01, static_cast<uint8_t>(millivolts >> 8),
                         static_cast<uint8_t>(millivolts & 0xff)};

        Bytes all;
        for (const Bytes& packet : {odt0, Bytes{0xff, 0x00}, odt1, odt2}) {
            const Bytes part = message(packet);
            all.insert(all.end(), part.begin(), part.end());
        }
        if (cycle % 5 == 0) {
            const Bytes part = message({0x07, 0x00, 0xde, 0xad});
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    measlink object_;
    WriteLog writes_;
    const std::string dumpPath_ = logs_test::frameDumpPath();
};

TEST_F(FrameRoundTrip, replayed_recording_gives_the_live_host_writes) {
    constexpr uint32_t kCycles = 400;
    constexpr std::size_t kWritesPerCycle = 6;
    constexpr uint64_t kPacketsPerCycle = 3;  // plus one unregistered every fifth cycle
    registerMeasurements();
    writes_.start();

    ASSERT_TRUE(object_.openFrameDataDump());
    object_.startWorkerThreads();
    measlink::enableDAQProcessing();
    for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
        const Bytes bytes = datagram(cycle);
        measlink_push_frame(bytes.data(), bytes.size());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writes_.size() < kCycles * kWritesPerCycle &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    object_.stopWorkerThreads();
    measlink::disableDAQProcessing();
    EXPECT_TRUE(object_.closeFrameDataDump());
    const timespec liveTimeBase = FirstSampleTime;

    const std::vector<SeenWrite> live = writes_.take();
    ASSERT_EQ(live.size(), kCycles * kWritesPerCycle);
    const auto counts = measlink_internal::frameRecordingCounts();
    EXPECT_EQ(counts.recorded, kCycles * kPacketsPerCycle + kCycles / 5);
    EXPECT_EQ(counts.dropped, 0u);

    // The replay starts from the state at load, as an offline run in a new process would, with
    // the live run's time base.
    measlink_internal::resetProcessState();
    measlink_set_replay_path(dumpPath_.c_str());
    ASSERT_TRUE(object_.openReadFrameData());
    timespec timeBase = liveTimeBase;
    uint64_t frames = 0;
    for (Bytes frame; measlink::readFrameData(&frame, 0) != 0; frame.clear()) {
        measlink::processFrame(frame, &timeBase);
        ++frames;
    }
    EXPECT_EQ(frames, counts.recorded);
    EXPECT_EQ(writes_.take(), live);
}

}  // namespace
