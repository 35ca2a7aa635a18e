#include "tools/mdf4/adler32_checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// zlib's adler32() is the reference: lengths around the vector width and the reduction
// chunk, bytes of 0xFF (the largest sums), and a start value carried from earlier bytes.
TEST(Adler32Checksum, equals_zlibs_for_every_length_and_start) {
    std::mt19937 random(7);
    for (const size_t size :
         {1u, 15u, 16u, 17u, 31u, 5551u, 5552u, 5553u, 11104u, 65536u, 1000003u}) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> full(size, 0xFF);
        for (const uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % (65521u << 16)}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", start " + std::to_string(start));
            EXPECT_EQ(mdf4::adler32Of(bytes.data(), size, start),
                      adler32_z(start, bytes.data(), size));
            EXPECT_EQ(mdf4::adler32Of(full.data(), size, start),
                      adler32_z(start, full.data(), size));
        }
    }
    const uint8_t none = 0;
    EXPECT_EQ(mdf4::adler32Of(&none, 0, 0x12345678u), 0x12345678u) << "no bytes: the start";
}

}  // namespace
