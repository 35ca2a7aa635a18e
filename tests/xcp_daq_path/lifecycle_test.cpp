// The worker's life as task programs lead it: objects destroyed with the worker running, two
// objects in one process, and stops with frames still queued.
#include <dirent.h>

#include <atomic>

#include "tests/support/temp_dir.h"
#include "tests/xcp_daq_path/path_fixture.h"

namespace {

using path_test::concat;
using path_test::eventually;
using path_test::MeasurementPathTest;
using path_test::message;
using path_test::Placement;
using path_test::readFile;

using Bytes = std::vector<uint8_t>;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

int threadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// A joined thread can stay listed for a moment after the join returns (the kernel lets the
// joiner go before it has taken the thread out of the group), so counts are read once settled.
int settledThreadCount() {
    int last = threadCount();
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int now = threadCount();
        if (now == last) return now;
        last = now;
    }
    return last;
}

bool threadCountBecomes(int expected) {
    return eventually([expected] { return threadCount() == expected; });
}

class Lifecycle : public MeasurementPathTest {
protected:
    void SetUp() override {
        // Some runtimes (ThreadSanitizer's) start a helper thread of their own with the first
        // thread a program creates; one short-lived thread first puts it into the counts.
        std::thread([] {}).join();
        MeasurementPathTest::SetUp();
        Placement p;
        p.name = "value";
        place(p);
    }

    void TearDown() override {
        closeDebugLog();
        MeasurementPathTest::TearDown();
    }

    static void pushValue(uint32_t v) {
        const Bytes datagram = message(concat({{0x00, 0x00}, le32(v)}));
        measlink_push_frame(datagram.data(), datagram.size());
    }

    void openDebugLog() {
        appData.logFile.open(logPath());
        ASSERT_TRUE(appData.logFile.is_open());
        appData.loggingEnabled = true;
    }
    void closeDebugLog() {
        appData.loggingEnabled = false;
        if (appData.logFile.is_open()) appData.logFile.close();
        appData.logFile.clear();
    }
    std::string logPath() const { return (dir.path() / "debug.log").string(); }

    test_support::TempDir dir;
};

// Without the join, destroying the object that holds the running worker's thread ends the
// process through std::terminate.
TEST_F(Lifecycle, destroying_the_object_with_its_worker_running_joins_the_worker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int before = settledThreadCount();
            {
                measlink object;
                object.startWorkerThreads();
                if (threadCount() != before + 1) std::exit(2);
            }
            std::exit(threadCountBecomes(before) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, destroying_an_object_that_started_nothing_leaves_the_worker_running) {
    const int before = settledThreadCount();
    link.startWorkerThreads();
    { measlink other; }
    EXPECT_EQ(threadCount(), before + 1);
    link.stopWorkerThreads();
    EXPECT_TRUE(threadCountBecomes(before)) << threadCount() << " threads, " << before << " before";
}

TEST_F(Lifecycle, a_second_object_starts_no_second_worker_and_says_so) {
    openDebugLog();
    measlink::enableDAQProcessing();
    const int before = settledThreadCount();
    measlink second;
    link.startWorkerThreads();
    second.startWorkerThreads();
    link.startWorkerThreads();
    EXPECT_EQ(threadCount(), before + 1);
    pushValue(1);
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 1; }));
    link.stopWorkerThreads();
    EXPECT_TRUE(threadCountBecomes(before)) << threadCount() << " threads, " << before << " before";
    closeDebugLog();
    EXPECT_EQ(readFile(logPath()),
              "startWorkerThreads: a worker runs already; none started\n"
              "startWorkerThreads: a worker runs already; none started\n");
}

// Once the stop of one object stopped the other's worker, that object could not start again.
TEST_F(Lifecycle, either_object_stops_the_worker_and_either_starts_it_again) {
    measlink::enableDAQProcessing();
    measlink second;
    link.startWorkerThreads();
    second.stopWorkerThreads();
    pushValue(1);
    EXPECT_EQ(XCPFrameBuffer.size(), 1u);  // nobody takes it: the worker is gone

    link.startWorkerThreads();
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 1; }));
    link.stopWorkerThreads();

    second.startWorkerThreads();
    pushValue(2);
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 2; }));
    link.stopWorkerThreads();  // stops the worker that the other object started
    pushValue(3);
    EXPECT_EQ(XCPFrameBuffer.size(), 1u);
    second.startWorkerThreads();
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == 3; }));
    second.stopWorkerThreads();
}

// A run used to end with most of its frames still queued and thrown away without a word.
TEST_F(Lifecycle, a_stop_decodes_the_frames_still_queued) {
    constexpr uint32_t kFrames = 20000;
    for (uint32_t v = 0; v < kFrames; ++v) pushValue(v);
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    link.stopWorkerThreads();
    EXPECT_EQ(tovrix_standin::total_writes(), kFrames);
    EXPECT_EQ(variable("value").realValue, kFrames - 1.0);
    EXPECT_EQ(measlink_frames_dropped_at_stop(), 0u);
}

TEST_F(Lifecycle, what_the_drain_time_leaves_is_counted_reported_and_kept_for_a_restart) {
    openDebugLog();
    constexpr uint32_t kFrames = 200000;
    for (uint32_t v = 0; v < kFrames; ++v) pushValue(v);
    measlink_set_stop_drain_time(1);
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    link.stopWorkerThreads();
    const uint64_t left = measlink_frames_dropped_at_stop();
    ASSERT_GT(left, 0u);
    EXPECT_EQ(left, XCPFrameBuffer.size());
    EXPECT_EQ(tovrix_standin::total_writes() + left, kFrames);
    closeDebugLog();
    EXPECT_NE(readFile(logPath()).find("Worker stopped: " + std::to_string(left) +
                                       " queued frames were not decoded\n"),
              std::string::npos);

    // A later start takes them, and its own stop reports its own figure.
    measlink_set_stop_drain_time(0);
    link.startWorkerThreads();
    ASSERT_TRUE(eventually([] { return tovrix_standin::total_writes() == kFrames; }));
    link.stopWorkerThreads();
    EXPECT_EQ(measlink_frames_dropped_at_stop(), 0u);
}

}  // namespace
