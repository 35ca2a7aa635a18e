#include "tools/mdf4/adler32_checksum.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mdf4 {
namespace {

constexpr uint32_t kModulus = 65521;  // the largest prime below 2^16
// Bytes taken before the sums are reduced again: zlib's bound for 32-bit sums, far from what
// the 64-bit ones here could hold, rounded down to whole vectors.
constexpr size_t kChunkBytes = size_t{5552} / 16 * 16;

}  // namespace

uint32_t adler32Of(const uint8_t* data, size_t size, uint32_t start) {
    uint64_t a = start & 0xFFFF;
    uint64_t b = start >> 16;
#if defined(__SSE2__)
    // Over m vectors of 16 bytes, byte j of vector k counts into b (16 (m - 1 - k) + 16 - j)
    // times: the vector sums before each vector (`before`), and each byte by its weight
    // 16 - j (`weighted`).
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i secondWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (size >= 16) {
        const size_t chunk = std::min(size, kChunkBytes) / 16 * 16;
        __m128i sums = zero;  // in the two 64-bit lanes' low halves
        __m128i before = zero;
        __m128i weighted = zero;
        for (size_t at = 0; at < chunk; at += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            before = _mm_add_epi32(before, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights));
            weighted =
                _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), secondWeights));
        }
        alignas(16) uint32_t s[4];
        alignas(16) uint32_t p[4];
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(p), before);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
        const uint64_t byteSum = uint64_t{s[0]} + s[2];
        const uint64_t sumsBefore = uint64_t{p[0]} + p[2];
        const uint64_t weightedSum = uint64_t{w[0]} + w[1] + w[2] + w[3];
        b = (b + chunk * a + 16 * sumsBefore + weightedSum) % kModulus;
        a = (a + byteSum) % kModulus;
        data += chunk;
        size -= chunk;
    }
#endif
    while (size > 0) {
        const size_t chunk = std::min(size, kChunkBytes);
        for (size_t i = 0; i < chunk; ++i) {
            a += data[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

}  // namespace mdf4
