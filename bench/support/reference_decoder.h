// R, the reference decoder that the measurement path is compared with: a minimal loop over
// precomputed offsets and scales into a plain array. No maps, no queue, no threads, no host calls;
// the same reading, scaling and clamping of each value as the decoder's.
#ifndef BENCH_SUPPORT_REFERENCE_DECODER_H
#define BENCH_SUPPORT_REFERENCE_DECODER_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench_support {

enum class RawKind { Unsigned, Signed, Float32, Float64 };

// One value of the packet: where it stands and how it becomes a number.
struct Slot {
    int position, size;
    bool swap, integer;
    RawKind kind;
    double factor, offset, minimum, maximum;
};

inline constexpr std::size_t MAX_REFERENCE_VALUES = 256;

struct ReferenceOutput {
    double reals[MAX_REFERENCE_VALUES];
    int32_t integers[MAX_REFERENCE_VALUES];
    uint32_t timestamp;
};

// Decodes one packet whose timestamp (when `timestamped`) stands in bytes 2 to 5.
inline void referenceDecode(const std::vector<Slot>& slots, const uint8_t* frame,
                            ReferenceOutput& out, bool timestamped = true) {
    if (timestamped) std::memcpy(&out.timestamp, frame + 2, 4);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& s = slots[i];
        const uint8_t* p = frame + s.position;
        uint64_t bits;
        switch (s.size) {
            case 1:
                bits = p[0];
                break;
            case 2: {
                uint16_t v;
                std::memcpy(&v, p, 2);
                bits = s.swap ? __builtin_bswap16(v) : v;
                break;
            }
            case 4: {
                uint32_t v;
                std::memcpy(&v, p, 4);
                bits = s.swap ? __builtin_bswap32(v) : v;
                break;
            }
            default: {
                std::memcpy(&bits, p, 8);
                if (s.swap) bits = __builtin_bswap64(bits);
                break;
            }
        }
        double raw;
        switch (s.kind) {
            case RawKind::Signed: {
                const int unused = 64 - 8 * s.size;
                raw = static_cast<double>(static_cast<int64_t>(bits << unused) >> unused);
                break;
            }
            case RawKind::Float32:
                raw = std::bit_cast<float>(static_cast<uint32_t>(bits));
                break;
            case RawKind::Float64:
                raw = std::bit_cast<double>(bits);
                break;
            default:
                raw = static_cast<double>(bits);
                break;
        }
        const double v = std::clamp(raw * s.factor + s.offset, s.minimum, s.maximum);
        if (s.integer) {
            out.integers[i] = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        } else {
            out.reals[i] = v;
        }
    }
}

}  // namespace bench_support

#endif
