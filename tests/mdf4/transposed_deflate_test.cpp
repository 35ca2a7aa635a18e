#include "tools/mdf4/transposed_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& stream, size_t expectedBytes) {
    std::vector<uint8_t> out(expectedBytes + 1);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), stream.size()), Z_OK);
    out.resize(size);
    return out;
}

// Records whose columns differ as a measurement's do: a counter, a constant, noise.
std::vector<uint8_t> recordsOf(size_t rows, size_t columns) {
    std::mt19937 random(static_cast<unsigned>(rows * 131 + columns));
    std::vector<uint8_t> records(rows * columns);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            uint8_t& b = records[r * columns + c];
            b = c % 3 == 0 ? static_cast<uint8_t>(r) : c % 3 == 1 ? 0x5A : random() & 0xFF;
        }
    }
    return records;
}

TEST(TransposedDeflate, TransposesColumnAfterColumn) {
    // 2 records of 3 bytes: the first bytes, then the second bytes, then the third.
    const std::vector<uint8_t> records = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> out(6);
    mdf4::transposeRecords(records.data(), 2, 3, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
}

// Row and record lengths around the squares of 16 bytes that are transposed at a time; the
// stream is one zlib stream that a plain inflate reads back whole.
TEST(TransposedDeflate, InflatesToTheTransposedRecords) {
    mdf4::TransposedDeflate deflate;  // one for every case: its stream is reused
    for (size_t columns : {1u, 9u, 15u, 16u, 17u, 34u, 48u}) {
        for (size_t rows : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 30841u}) {
            SCOPED_TRACE("columns " + std::to_string(columns) + ", rows " + std::to_string(rows));
            const std::vector<uint8_t> records = recordsOf(rows, columns);
            std::vector<uint8_t> expected(records.size());
            for (size_t r = 0; r < rows; ++r) {
                for (size_t c = 0; c < columns; ++c) {
                    expected[c * rows + r] = records[r * columns + c];
                }
            }
            ASSERT_TRUE(deflate.compress(records.data(), records.size(), columns));
            EXPECT_EQ(inflateAll(deflate.output(), records.size()), expected);
        }
    }
}

// Noise in every column of a block of many records: the stream with its flushes is longer than
// the block itself, and must still come out whole.
TEST(TransposedDeflate, IncompressibleColumnsComeOutWhole) {
    mdf4::TransposedDeflate deflate;
    for (size_t columns : {16u, 250u}) {
        const size_t rows = (size_t{1} << 20) / columns;
        std::mt19937 random(static_cast<unsigned>(columns));
        std::vector<uint8_t> records(rows * columns);
        for (uint8_t& b : records) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> expected(records.size());
        mdf4::transposeRecords(records.data(), rows, columns, expected.data());
        ASSERT_TRUE(deflate.compress(records.data(), records.size(), columns)) << columns;
        EXPECT_GT(deflate.output().size(), records.size());
        EXPECT_EQ(inflateAll(deflate.output(), records.size()), expected) << columns;
    }
}

TEST(TransposedDeflate, RefusesPartRecords) {
    mdf4::TransposedDeflate deflate;
    const std::vector<uint8_t> records(10);
    EXPECT_FALSE(deflate.compress(records.data(), records.size(), 4));
    EXPECT_FALSE(deflate.compress(records.data(), records.size(), 0));
}

}  // namespace
