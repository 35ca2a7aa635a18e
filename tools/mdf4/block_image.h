// MDF 4 blocks as bytes: every block starts on an 8-byte boundary with its 24-byte header
// ("##" and a two-letter id, 4 reserved bytes, the block's length and its number of links), then
// its links (absolute file offsets, 0 for none), then its data; all numbers little-endian.
//
// A BlockImage lays blocks out one after the other from a given file offset, so that each block's
// address is known when it is added and links can be filled in later, before the image is written.
#ifndef MDF4_BLOCK_IMAGE_H
#define MDF4_BLOCK_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mdf4 {

inline constexpr uint64_t kHeaderBytes = 24;

// The data part of a block, little-endian.
class BlockData {
public:
    BlockData& u8(uint8_t v);
    BlockData& u16(uint16_t v);
    BlockData& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    BlockData& u32(uint32_t v);
    BlockData& u64(uint64_t v);
    BlockData& f64(double v);
    BlockData& zeros(size_t n);
    // The text and its terminating zero, padded with zeros to a multiple of 8 bytes.
    BlockData& text(std::string_view s);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Writes v little-endian at p.
void putU64(uint8_t* p, uint64_t v);
void putU32(uint8_t* p, uint32_t v);

// One whole block: header, links and data.
std::vector<uint8_t> encodeBlock(std::string_view id, const std::vector<uint64_t>& links,
                                 const BlockData& data);

class BlockImage {
public:
    explicit BlockImage(uint64_t base) : base_(base) {}

    // Appends a block (id: two letters, "HD") with links, all 0 for now; returns its address.
    uint64_t add(std::string_view id, size_t linkCount, const BlockData& data);
    // Appends raw bytes that are no block (the identification block at offset 0).
    uint64_t addRaw(const std::vector<uint8_t>& bytes);
    void setLink(uint64_t block, size_t index, uint64_t target);

    uint64_t base() const { return base_; }
    uint64_t end() const { return base_ + bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void align();
    uint64_t base_;
    std::vector<uint8_t> bytes_;
};

}  // namespace mdf4

#endif
