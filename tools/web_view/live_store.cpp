#include "tools/web_view/live_store.h"

namespace webview {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The writer's side of a sequence: odd while the fields change. The release fence keeps the
// odd number ahead of the field stores; the release store of the even number keeps them ahead
// of it.
void beginWrite(std::atomic<uint32_t>& sequence, uint32_t& value) {
    value = sequence.load(relaxed) + 1;
    sequence.store(value, relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void endWrite(std::atomic<uint32_t>& sequence, uint32_t value) {
    sequence.store(value + 1, std::memory_order_release);
}

}  // namespace

LiveStore::LiveStore(size_t signals)
    : count_(signals), signals_(std::make_unique<Signal[]>(signals)) {
    for (size_t i = 0; i < signals; ++i) signals_[i].ring = std::make_unique<Slot[]>(kBuckets);
}

void LiveStore::publish(size_t signal, int64_t sampleNs, double value) noexcept {
    if (signal >= count_) return;
    Signal& s = signals_[signal];
    uint32_t seq = 0;
    beginWrite(s.latestSequence, seq);
    s.latestValue.store(value, relaxed);
    s.latestNs.store(sampleNs, relaxed);
    s.published.store(s.published.load(relaxed) + 1, relaxed);
    endWrite(s.latestSequence, seq);
    if (sampleNs <= 0) return;

    const int64_t index = sampleNs / kBucketNs;
    Slot& slot = s.ring[static_cast<size_t>(index) % kBuckets];
    const int64_t held = slot.index.load(relaxed);
    // A value whose bucket has already given way to a newer one is too old to be shown.
    if (held > index) return;
    beginWrite(slot.sequence, seq);
    if (held != index) {
        slot.index.store(index, relaxed);
        slot.minimum.store(value, relaxed);
        slot.maximum.store(value, relaxed);
        slot.count.store(1, relaxed);
    } else {
        if (value < slot.minimum.load(relaxed)) slot.minimum.store(value, relaxed);
        if (value > slot.maximum.load(relaxed)) slot.maximum.store(value, relaxed);
        slot.count.store(slot.count.load(relaxed) + 1, relaxed);
    }
    slot.last.store(value, relaxed);
    slot.lastNs.store(sampleNs, relaxed);
    endWrite(slot.sequence, seq);
    if (index > s.newest.load(relaxed)) s.newest.store(index, std::memory_order_release);
}

LatestValue LiveStore::latest(size_t signal) const noexcept {
    if (signal >= count_) return {};
    const Signal& s = signals_[signal];
    for (;;) {
        const uint32_t before = s.latestSequence.load(std::memory_order_acquire);
        LatestValue v{s.latestValue.load(relaxed), s.latestNs.load(relaxed),
                      s.published.load(relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1U) == 0 && s.latestSequence.load(relaxed) == before) return v;
    }
}

std::optional<int64_t> LiveStore::newestBucket(size_t signal) const noexcept {
    if (signal >= count_) return std::nullopt;
    const int64_t n = signals_[signal].newest.load(std::memory_order_acquire);
    if (n < 0) return std::nullopt;
    return n;
}

std::optional<BucketValues> LiveStore::bucket(size_t signal, int64_t index) const noexcept {
    if (signal >= count_ || index < 0) return std::nullopt;
    const Slot& slot = signals_[signal].ring[static_cast<size_t>(index) % kBuckets];
    for (;;) {
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        BucketValues b{slot.index.load(relaxed),   slot.minimum.load(relaxed),
                       slot.maximum.load(relaxed), slot.last.load(relaxed),
                       slot.lastNs.load(relaxed),  slot.count.load(relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1U) != 0 || slot.sequence.load(relaxed) != before) continue;
        if (b.index != index || b.count == 0) return std::nullopt;
        return b;
    }
}

}  // namespace webview
