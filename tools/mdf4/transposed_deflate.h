// The data of a DZ block with zip type "transposition + deflate": the records transposed (all
// first bytes, then all second bytes, ...), which puts a slowly changing value's bytes side by
// side, then deflated at level 1 into one zlib stream.
//
// In a block of many records, each column of the transposed records (one byte position of every
// record) ends with a full flush, which starts the next column with an empty match table: a
// column's bytes seldom match another's, and chasing those stale matches costs more than it
// finds. That gives a smaller stream in less time than one deflate over the whole block, and any
// inflater reads it as one stream. A short block is deflated whole.
//
// Threads: one at a time; the stream and buffers are kept for the next block.
#ifndef MDF4_TRANSPOSED_DEFLATE_H
#define MDF4_TRANSPOSED_DEFLATE_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mdf4 {

class TransposedDeflate {
public:
    TransposedDeflate() = default;
    ~TransposedDeflate();
    TransposedDeflate(const TransposedDeflate&) = delete;
    TransposedDeflate& operator=(const TransposedDeflate&) = delete;

    // Transposes and deflates `bytes` bytes of whole records of `recordBytes` each; the zlib
    // stream is in output() until the next call. False when zlib cannot (out of memory).
    bool compress(const uint8_t* records, size_t bytes, size_t recordBytes);
    const std::vector<uint8_t>& output() const { return deflated_; }

private:
    // Doubles the output buffer, keeping what is in it; false past zlib's 32-bit counts.
    bool growOutput();

    bool ready_ = false;
    z_stream stream_{};
    std::vector<uint8_t> transposed_;
    std::vector<uint8_t> deflated_;
};

// The transposition alone: `rows` records of `columns` bytes into `out` (rows * columns bytes),
// column after column.
void transposeRecords(const uint8_t* records, size_t rows, size_t columns, uint8_t* out);

}  // namespace mdf4

#endif
