#include "tools/mdf4/transposed_deflate.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/mdf4/adler32_checksum.h"

namespace mdf4 {
namespace {

// Level 1: most of the transposition's gain at a fraction of the CPU of the higher levels.
constexpr int kDeflateLevel = 1;
// A raw deflate stream: the zlib header and the Adler-32 trailer around it are written here,
// with a checksum faster than zlib's (adler32_checksum.h).
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
// CMF: deflate with a 32 KiB window; FLG: the fastest level, no dictionary, and the check
// bits that make the pair a multiple of 31 (0x7801).
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr size_t kTrailerBytes = 4;
// From this many records on, each column ends with a full flush: below it, one stream over the
// whole block packs smaller (measured on the simulator's and the benchmark's lists).
constexpr size_t kRowsForFlushedColumns = 4096;

#if defined(__SSE2__)

// 16 records' 16 bytes from `from` (the first of them in the first record; records `stride`
// apart) into 16 columns of 16 bytes at `to`, `columnStride` apart. The unpack steps interleave
// bytes, then byte pairs, then quads, then halves, which leaves each column's 16 bytes in a
// register of its own.
void transpose16(const uint8_t* from, size_t stride, uint8_t* to, size_t columnStride) {
    __m128i x[16];
    for (size_t i = 0; i < 16; ++i) {
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * stride));
    }
    // [2i + h]: records 2i and 2i+1, columns 8h to 8h+7.
    __m128i pairs[16];
    for (size_t i = 0; i < 8; ++i) {
        pairs[2 * i] = _mm_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
        pairs[2 * i + 1] = _mm_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
    // [4i + q]: records 4i to 4i+3, columns 4q to 4q+3.
    __m128i quads[16];
    for (size_t i = 0; i < 4; ++i) {
        for (size_t h = 0; h < 2; ++h) {
            const __m128i a = pairs[4 * i + h];
            const __m128i b = pairs[4 * i + 2 + h];
            quads[4 * i + 2 * h] = _mm_unpacklo_epi16(a, b);
            quads[4 * i + 2 * h + 1] = _mm_unpackhi_epi16(a, b);
        }
    }
    // [8i + p]: records 8i to 8i+7, columns 2p and 2p+1.
    __m128i octets[16];
    for (size_t i = 0; i < 2; ++i) {
        for (size_t q = 0; q < 4; ++q) {
            const __m128i a = quads[8 * i + q];
            const __m128i b = quads[8 * i + 4 + q];
            octets[8 * i + 2 * q] = _mm_unpacklo_epi32(a, b);
            octets[8 * i + 2 * q + 1] = _mm_unpackhi_epi32(a, b);
        }
    }
    for (size_t p = 0; p < 8; ++p) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * p * columnStride),
                         _mm_unpacklo_epi64(octets[p], octets[8 + p]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (2 * p + 1) * columnStride),
                         _mm_unpackhi_epi64(octets[p], octets[8 + p]));
    }
}

#endif

}  // namespace

void transposeRecords(const uint8_t* records, size_t rows, size_t columns, uint8_t* out) {
    size_t first = 0;
#if defined(__SSE2__)
    // Byte by byte, the transposition costs a fifth of deflating at level 1 (more when the
    // caches are shared with the measurement); in squares of 16 x 16 bytes, a fraction of that.
    for (; first + 16 <= rows; first += 16) {
        const uint8_t* square = records + first * columns;
        size_t c = 0;
        for (; c + 16 <= columns; c += 16) {
            transpose16(square + c, columns, out + c * rows + first, rows);
        }
        if (c < columns && columns >= 16) {
            // The last columns: a square that overlaps the one before (those columns get the
            // same bytes again).
            transpose16(square + columns - 16, columns, out + (columns - 16) * rows + first, rows);
            c = columns;
        }
        for (; c < columns; ++c) {
            uint8_t* to = out + c * rows + first;
            for (size_t r = 0; r < 16; ++r) to[r] = square[r * columns + c];
        }
    }
#else
    // 64 rows at a time: their bytes lie within a few kilobytes, so that each column's run of
    // them is read from the first-level cache and written in one sweep.
    constexpr size_t kTileRows = 64;
    for (; first + kTileRows <= rows; first += kTileRows) {
        const uint8_t* tile = records + first * columns;
        for (size_t c = 0; c < columns; ++c) {
            uint8_t* to = out + c * rows + first;
            const uint8_t* from = tile + c;
            for (size_t r = 0; r < kTileRows; ++r) to[r] = from[r * columns];
        }
    }
#endif
    for (size_t r = first; r < rows; ++r) {
        const uint8_t* record = records + r * columns;
        for (size_t c = 0; c < columns; ++c) out[c * rows + r] = record[c];
    }
}

TransposedDeflate::~TransposedDeflate() {
    if (ready_) deflateEnd(&stream_);
}

bool TransposedDeflate::growOutput() {
    const size_t used = static_cast<size_t>(stream_.next_out - deflated_.data());
    if (deflated_.size() > std::numeric_limits<uInt>::max() / 2) return false;
    deflated_.resize(2 * deflated_.size());
    stream_.next_out = deflated_.data() + used;
    stream_.avail_out = static_cast<uInt>(deflated_.size() - used - kTrailerBytes);
    return true;
}

bool TransposedDeflate::compress(const uint8_t* records, size_t bytes, size_t recordBytes) {
    if (recordBytes == 0 || bytes % recordBytes != 0 ||
        bytes > std::numeric_limits<uInt>::max() / 2) {
        return false;
    }
    if (!ready_) {
        if (deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        ready_ = true;
    } else if (deflateReset(&stream_) != Z_OK) {
        return false;
    }
    const size_t rows = bytes / recordBytes;
    transposed_.resize(bytes);
    transposeRecords(records, rows, recordBytes, transposed_.data());

    // Room for the whole stream as deflateBound gives it, and the flushes' empty stored blocks;
    // should incompressible columns need more, the output grows (below).
    deflated_.resize(sizeof kZlibHeader + deflateBound(&stream_, static_cast<uLong>(bytes)) +
                     16 * recordBytes + 64 + kTrailerBytes);
    std::memcpy(deflated_.data(), kZlibHeader, sizeof kZlibHeader);
    stream_.next_out = deflated_.data() + sizeof kZlibHeader;
    stream_.avail_out = static_cast<uInt>(deflated_.size() - sizeof kZlibHeader - kTrailerBytes);
    // Columns of many rows each end with a full flush; a short block (a slow list's, or the
    // last half second's) goes as one stream, since a fresh start and its own codes per column
    // cost more there than stale matches. No records: one empty stream.
    const bool flushEachColumn = rows >= kRowsForFlushedColumns;
    const size_t segments = flushEachColumn ? recordBytes : 1;
    const size_t segmentBytes = flushEachColumn ? rows : bytes;
    for (size_t c = 0; c < segments; ++c) {
        stream_.next_in = transposed_.data() + c * segmentBytes;
        stream_.avail_in = static_cast<uInt>(segmentBytes);
        const bool last = c + 1 == segments;
        const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
        for (;;) {
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) return false;
            // A flush is done once output space is left over; the stream once it says so.
            if (last ? result == Z_STREAM_END : stream_.avail_out != 0) break;
            if (stream_.avail_out == 0 && !growOutput()) return false;
        }
    }
    const uint32_t check = adler32Of(transposed_.data(), transposed_.size());
    const size_t end = sizeof kZlibHeader + stream_.total_out;
    for (size_t i = 0; i < kTrailerBytes; ++i) {
        deflated_[end + i] = static_cast<uint8_t>(check >> (8 * (kTrailerBytes - 1 - i)));
    }
    deflated_.resize(end + kTrailerBytes);
    return true;
}

}  // namespace mdf4
