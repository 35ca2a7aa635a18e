// The values of a running measurement as the live view shows them: per signal, the smallest,
// the largest and the last value of each 5 ms of sample time over the last minute, and the
// signal's latest value.
//
// Threads: publish() runs on the measurement worker only and never waits: it writes into a
// fixed ring of buckets allocated up front, each bucket guarded by a sequence number (odd while
// it is written), and readers on any thread copy a bucket out and try again when the sequence
// moved under them. A reader never holds anything the worker needs, so a slow or stalled
// browser costs the measurement nothing; a reader that falls more than a minute behind finds
// the oldest buckets overwritten and simply gets what is left.
#ifndef WEB_VIEW_LIVE_STORE_H
#define WEB_VIEW_LIVE_STORE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace webview {

// One bucket as a reader sees it.
struct BucketValues {
    int64_t index = 0;  // the bucket's number: sample time in ns / kBucketNs
    double minimum = 0.0;
    double maximum = 0.0;
    double last = 0.0;
    int64_t lastNs = 0;  // sample time of the last value
    uint64_t count = 0;
};

struct LatestValue {
    double value = 0.0;
    int64_t sampleNs = 0;  // 0 when the value came before the slave's first timestamp
    uint64_t count = 0;    // values published so far
};

class LiveStore {
public:
    // 5 ms buckets: a 10 s window over 2000 pixel columns still gets whole buckets per column.
    static constexpr int64_t kBucketNs = 5'000'000;
    // 12000 buckets: a minute of sample time, the longest window the page offers.
    static constexpr size_t kBuckets = 12'000;

    explicit LiveStore(size_t signals);
    LiveStore(const LiveStore&) = delete;
    LiveStore& operator=(const LiveStore&) = delete;

    size_t signals() const { return count_; }

    // Measurement worker only. A value without a sample time (0) updates the latest value only.
    void publish(size_t signal, int64_t sampleNs, double value) noexcept;

    // Any thread.
    LatestValue latest(size_t signal) const noexcept;
    // The bucket number of the newest bucket written, or nullopt before the first.
    std::optional<int64_t> newestBucket(size_t signal) const noexcept;
    // The bucket of this number, when the ring still holds it and it has values.
    std::optional<BucketValues> bucket(size_t signal, int64_t index) const noexcept;

private:
    struct Slot {
        std::atomic<uint32_t> sequence{0};
        std::atomic<int64_t> index{-1};
        std::atomic<double> minimum{0.0};
        std::atomic<double> maximum{0.0};
        std::atomic<double> last{0.0};
        std::atomic<int64_t> lastNs{0};
        std::atomic<uint64_t> count{0};
    };
    struct Signal {
        std::unique_ptr<Slot[]> ring;
        std::atomic<int64_t> newest{-1};
        std::atomic<uint32_t> latestSequence{0};
        std::atomic<double> latestValue{0.0};
        std::atomic<int64_t> latestNs{0};
        std::atomic<uint64_t> published{0};
    };

    size_t count_;
    std::unique_ptr<Signal[]> signals_;
};

}  // namespace webview

#endif
