// The worker thread and the whole path: datagrams handed to measlink_push_frame come out as
// values and sample times in host variables, written on the worker thread.
#include <atomic>
#include <mutex>

#include "tests/xcp_daq_path/path_fixture.h"

namespace {

using path_test::concat;
using path_test::eventually;
using path_test::MeasurementPathTest;
using path_test::message;
using path_test::Placement;

using Bytes = std::vector<uint8_t>;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The values written, in the order written, with the writing thread.
class WriteLog {
public:
    WriteLog() {
        tovrix_standin::set_write_observer([this](const tovrix_standin::Write& w) {
            std::lock_guard<std::mutex> guard(lock);
            names.emplace_back(w.name);
            values.push_back(w.realValue);
            sampleTimes.push_back(w.sampleTime);
            threads.push_back(std::this_thread::get_id());
        });
    }
    ~WriteLog() { tovrix_standin::set_write_observer({}); }

    std::mutex lock;
    std::vector<std::string> names;
    std::vector<double> values;
    std::vector<timespec> sampleTimes;
    std::vector<std::thread::id> threads;
};

class Worker : public MeasurementPathTest {
protected:
    // ODT 0 of list 0: one 4-byte entry "value".
    void placeValue() {
        Placement p;
        p.name = "value";
        place(p);
    }

    static void pushValue(uint32_t v) {
        const Bytes datagram = message(concat({{0x00, 0x00}, le32(v)}));
        measlink_push_frame(datagram.data(), datagram.size());
    }
};

TEST_F(Worker, decodes_on_its_own_thread_with_the_reconstructed_sample_time) {
    Placement p;
    p.name = "stamped";
    p.mode = 0x10;
    p.kind = TVX_KIND_INTEGER;
    place(p);
    WriteLog log;
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    // Time-stamped: PID, DAQ, timestamp 2.5 s, then the value 42.
    const Bytes datagram = message(concat({{0x00, 0x00}, le32(2500000000u), le32(42)}));
    measlink_push_frame(datagram.data(), datagram.size());
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 1; }));
    link.stopWorkerThreads();

    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_EQ(log.values[0], 42.0);
    EXPECT_NE(log.threads[0], std::this_thread::get_id());
    // FirstSampleTime itself, whatever the first timestamp.
    ASSERT_NE(FirstSampleTime.tv_sec, 0);
    EXPECT_EQ(log.sampleTimes[0].tv_sec, FirstSampleTime.tv_sec);
    EXPECT_EQ(log.sampleTimes[0].tv_nsec, FirstSampleTime.tv_nsec);
    const auto calls = tovrix_standin::calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setprio(0,22)"), calls.end());
}

// A task program that knows the first sample's time gives it before the first datagram; a start
// forgets it again.
TEST_F(Worker, a_first_sample_time_given_before_the_first_frame_stamps_it) {
    Placement p;
    p.name = "stamped";
    p.mode = 0x10;
    p.kind = TVX_KIND_INTEGER;
    place(p);
    WriteLog log;
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    const timespec given{1234567, 890};
    measlink_set_first_sample_time(&given);
    const Bytes first = message(concat({{0x00, 0x00}, le32(1000), le32(1)}));
    const Bytes second = message(concat({{0x00, 0x00}, le32(41000), le32(2)}));
    measlink_push_frame(first.data(), first.size());
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 1; }));
    const timespec later{2000000, 0};
    measlink_set_first_sample_time(&later);  // the first frame was taken: changes nothing
    measlink_push_frame(second.data(), second.size());
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 2; }));
    link.stopWorkerThreads();
    ASSERT_EQ(log.sampleTimes.size(), 2u);
    EXPECT_EQ(log.sampleTimes[0].tv_sec, 1234567);
    EXPECT_EQ(log.sampleTimes[0].tv_nsec, 890);
    EXPECT_EQ(log.sampleTimes[1].tv_nsec, 890 + 40000);
    link.startWorkerThreads();
    link.stopWorkerThreads();
    measlink_set_first_sample_time(nullptr);
}

TEST_F(Worker, frames_pushed_before_the_start_are_decoded_in_push_order) {
    placeValue();
    WriteLog log;
    for (uint32_t v = 1; v <= 5; ++v) pushValue(v);
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 5; }));
    link.stopWorkerThreads();
    EXPECT_EQ(log.values, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST_F(Worker, frames_taken_while_processing_is_disabled_are_discarded) {
    placeValue();
    for (uint32_t v = 1; v <= 3; ++v) pushValue(v);
    link.startWorkerThreads();
    ASSERT_TRUE(eventually([] { return XCPFrameBuffer.size() == 0; }));
    link.stopWorkerThreads();
    EXPECT_EQ(tovrix_standin::total_writes(), 0u);
    // The first frame taken set the time base all the same.
    EXPECT_NE(FirstSampleTime.tv_sec, 0);

    // The discarded frames are gone: enabling afterwards decodes only new ones.
    WriteLog log;
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    pushValue(9);
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 1; }));
    link.stopWorkerThreads();
    EXPECT_EQ(log.values, (std::vector<double>{9}));
}

TEST_F(Worker, stops_within_about_100_ms_without_traffic) {
    link.startWorkerThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    link.stopWorkerThreads();
    const auto took = std::chrono::steady_clock::now() - before;
    // One 100 ms wait at most, with room for a loaded or instrumented machine.
    EXPECT_LT(took, std::chrono::milliseconds(400));
    // Stopping again, or with no worker, does nothing.
    link.stopWorkerThreads();
}

TEST_F(Worker, frames_left_at_a_stop_wait_for_the_next_start) {
    placeValue();
    WriteLog log;
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    link.stopWorkerThreads();
    pushValue(7);
    pushValue(8);
    EXPECT_EQ(XCPFrameBuffer.size(), 2u);
    link.startWorkerThreads();
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 2; }));
    link.stopWorkerThreads();
    EXPECT_EQ(log.values, (std::vector<double>{7, 8}));
}

TEST_F(Worker, restart_clears_first_sample_time_until_the_next_frame) {
    placeValue();
    link.startWorkerThreads();
    pushValue(1);
    ASSERT_TRUE(eventually([] { return XCPFrameBuffer.size() == 0; }));
    link.stopWorkerThreads();
    const timespec firstRun = FirstSampleTime;
    ASSERT_NE(firstRun.tv_sec, 0);

    link.startWorkerThreads();
    link.stopWorkerThreads();
    EXPECT_EQ(FirstSampleTime.tv_sec, 0);
    EXPECT_EQ(FirstSampleTime.tv_nsec, 0);

    link.startWorkerThreads();
    pushValue(2);
    ASSERT_TRUE(eventually([] { return XCPFrameBuffer.size() == 0; }));
    link.stopWorkerThreads();
    EXPECT_TRUE(
        FirstSampleTime.tv_sec > firstRun.tv_sec ||
        (FirstSampleTime.tv_sec == firstRun.tv_sec && FirstSampleTime.tv_nsec >= firstRun.tv_nsec));
}

// Several producers at once: every frame is decoded exactly once, in push order per producer.
TEST_F(Worker, several_producers_each_keep_their_order) {
    constexpr int kProducers = 4;
    constexpr uint32_t kFramesEach = 20000;
    constexpr int kMessagesPerDatagram = 3;
    for (int p = 0; p < kProducers; ++p) {
        Placement placement;
        placement.name = "seq_" + std::to_string(p);
        placement.odt = p;
        placement.kind = TVX_KIND_INTEGER;
        place(placement);
    }
    // The observer runs on the worker only; the counters are read after the join.
    std::vector<uint32_t> next(kProducers, 0);
    std::vector<uint32_t> outOfOrder(kProducers, 0);
    tovrix_standin::set_write_observer([&](const tovrix_standin::Write& w) {
        const int p = w.name[4] - '0';
        if (static_cast<uint32_t>(w.integerValue) != next[p]) ++outOfOrder[p];
        next[p] = static_cast<uint32_t>(w.integerValue) + 1;
    });

    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p] {
            for (uint32_t seq = 0; seq < kFramesEach; seq += kMessagesPerDatagram) {
                Bytes datagram;
                for (uint32_t k = seq; k < seq + kMessagesPerDatagram && k < kFramesEach; ++k) {
                    const Bytes m = message(concat({{uint8_t(p), 0x00}, le32(k)}), uint16_t(k));
                    datagram.insert(datagram.end(), m.begin(), m.end());
                }
                measlink_push_frame(datagram.data(), datagram.size());
            }
        });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(eventually(
        [] { return tovrix_standin::total_writes() == uint64_t(kProducers) * kFramesEach; },
        std::chrono::seconds(60)));
    link.stopWorkerThreads();
    tovrix_standin::set_write_observer({});

    for (int p = 0; p < kProducers; ++p) {
        EXPECT_EQ(next[p], kFramesEach) << p;
        EXPECT_EQ(outOfOrder[p], 0u) << p;
        EXPECT_EQ(variable("seq_" + std::to_string(p)).writes, kFramesEach) << p;
    }
}

}  // namespace
