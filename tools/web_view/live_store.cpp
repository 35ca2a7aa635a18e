#include "tools/web_view/live_store.h"

namespace webview {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// A sequence lock without fences (which ThreadSanitizer does not model): the writer stores the
// odd number, then every field with release, so that a reader who sees any new field also sees
// the odd number or a later one; the even number last, with release. The reader loads the
// sequence and every field with acquire, so that its second look at the sequence comes after
// them. On x86 all of these are plain moves.
constexpr auto release = std::memory_order_release;
constexpr auto acquire = std::memory_order_acquire;

// The writer's side of a sequence: odd while the fields change.
void beginWrite(std::atomic<uint32_t>& sequence, uint32_t& value) {
    value = sequence.load(relaxed) + 1;
    sequence.store(value, relaxed);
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
    s.latestValue.store(value, release);
    s.latestNs.store(sampleNs, release);
    s.published.store(s.published.load(relaxed) + 1, release);
    endWrite(s.latestSequence, seq);
    if (sampleNs <= 0) return;

    const int64_t index = sampleNs / kBucketNs;
    Slot& slot = s.ring[static_cast<size_t>(index) % kBuckets];
    const int64_t held = slot.index.load(relaxed);
    // A value whose bucket has already given way to a newer one is too old to be shown.
    if (held > index) return;
    beginWrite(slot.sequence, seq);
    if (held != index) {
        slot.index.store(index, release);
        slot.minimum.store(value, release);
        slot.maximum.store(value, release);
        slot.count.store(1, release);
    } else {
        if (value < slot.minimum.load(relaxed)) slot.minimum.store(value, release);
        if (value > slot.maximum.load(relaxed)) slot.maximum.store(value, release);
        slot.count.store(slot.count.load(relaxed) + 1, release);
    }
    slot.last.store(value, release);
    slot.lastNs.store(sampleNs, release);
    endWrite(slot.sequence, seq);
    if (index > s.newest.load(relaxed)) s.newest.store(index, std::memory_order_release);
}

LatestValue LiveStore::latest(size_t signal) const noexcept {
    if (signal >= count_) return {};
    const Signal& s = signals_[signal];
    for (;;) {
        const uint32_t before = s.latestSequence.load(std::memory_order_acquire);
        LatestValue v{s.latestValue.load(acquire), s.latestNs.load(acquire),
                      s.published.load(acquire)};
        if ((before & 1U) == 0 && s.latestSequence.load(acquire) == before) return v;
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
        BucketValues b{slot.index.load(acquire),   slot.minimum.load(acquire),
                       slot.maximum.load(acquire), slot.last.load(acquire),
                       slot.lastNs.load(acquire),  slot.count.load(acquire)};
        if ((before & 1U) != 0 || slot.sequence.load(acquire) != before) continue;
        if (b.index != index || b.count == 0) return std::nullopt;
        return b;
    }
}

}  // namespace webview
