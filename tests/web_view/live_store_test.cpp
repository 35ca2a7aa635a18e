#include "tools/web_view/live_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using webview::LiveStore;
constexpr int64_t kBucket = LiveStore::kBucketNs;
constexpr int64_t kStart = 1'700'000'000'000'000'000;  // a sample time in 2023

TEST(LiveStore, a_spike_inside_a_bucket_keeps_its_extremes_and_the_last_value) {
    LiveStore store(1);
    store.publish(0, kStart + 1, 5.0);
    store.publish(0, kStart + 2, 1000.0);
    store.publish(0, kStart + 3, -7.0);
    store.publish(0, kStart + 4, 6.0);
    const auto b = store.bucket(0, kStart / kBucket);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->minimum, -7.0);
    EXPECT_EQ(b->maximum, 1000.0);
    EXPECT_EQ(b->last, 6.0);
    EXPECT_EQ(b->lastNs, kStart + 4);
    EXPECT_EQ(b->count, 4U);
    EXPECT_EQ(store.newestBucket(0), kStart / kBucket);
}

TEST(LiveStore, a_value_before_the_first_timestamp_is_latest_but_plotted_nowhere) {
    LiveStore store(1);
    store.publish(0, 0, 3.5);
    EXPECT_EQ(store.latest(0).value, 3.5);
    EXPECT_EQ(store.latest(0).count, 1U);
    EXPECT_FALSE(store.newestBucket(0).has_value());
}

TEST(LiveStore, the_ring_gives_way_to_newer_buckets_and_refuses_what_is_older) {
    LiveStore store(1);
    const int64_t first = kStart / kBucket;
    store.publish(0, kStart, 1.0);
    const int64_t later = kStart + static_cast<int64_t>(LiveStore::kBuckets) * kBucket;
    store.publish(0, later, 2.0);  // the same slot, a minute on
    EXPECT_FALSE(store.bucket(0, first).has_value());
    ASSERT_TRUE(store.bucket(0, first + static_cast<int64_t>(LiveStore::kBuckets)).has_value());
    store.publish(0, kStart + 1, 9.0);  // late: its bucket is gone
    EXPECT_EQ(store.bucket(0, first + static_cast<int64_t>(LiveStore::kBuckets))->last, 2.0);
    EXPECT_EQ(store.latest(0).value, 9.0);
    EXPECT_FALSE(store.bucket(0, -1).has_value());
    EXPECT_FALSE(store.bucket(3, first).has_value());
}

// A reader on another thread sees every bucket whole: the writer writes value = bucket number
// into min, max and last, so a torn read shows as a mismatch.
TEST(LiveStore, readers_on_other_threads_never_see_a_bucket_half_written) {
    LiveStore store(2);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> seen{0};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        while (!done.load()) {
            reading = true;
            for (size_t s = 0; s < 2; ++s) {
                const auto newest = store.newestBucket(s);
                if (!newest) continue;
                for (int64_t b = *newest - 50; b <= *newest; ++b) {
                    const auto v = store.bucket(s, b);
                    if (!v) continue;
                    const double want = static_cast<double>(b - kStart / kBucket);
                    if (v->minimum != want || v->maximum != want || v->last != want) ++torn;
                    ++seen;
                }
                const auto latest = store.latest(s);
                if (latest.count > 0 &&
                    latest.value != static_cast<double>((latest.sampleNs - kStart) / kBucket)) {
                    ++torn;
                }
            }
        }
    });
    while (!reading.load()) std::this_thread::yield();
    // On until the reader has looked at a good many buckets while they were being written.
    int64_t published = 0;
    for (; published < 20'000'000 && (published < 200'000 || seen.load() < 10'000); ++published) {
        const int64_t t = kStart + published * kBucket / 8;
        const double v = static_cast<double>((t - kStart) / kBucket);
        store.publish(static_cast<size_t>(published % 2), t, v);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0U);
    EXPECT_GT(seen.load(), 0U);
    EXPECT_EQ(store.latest(0).count + store.latest(1).count, static_cast<uint64_t>(published));
}

}  // namespace
