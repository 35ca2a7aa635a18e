#include "tools/mdf4/block_image.h"

#include <cstring>
#include <stdexcept>

namespace mdf4 {

void putU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

BlockData& BlockData::u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

BlockData& BlockData::u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

BlockData& BlockData::u32(uint32_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    putU32(bytes_.data() + at, v);
    return *this;
}

BlockData& BlockData::u64(uint64_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 8);
    putU64(bytes_.data() + at, v);
    return *this;
}

BlockData& BlockData::f64(double v) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    return u64(bits);
}

BlockData& BlockData::zeros(size_t n) {
    bytes_.resize(bytes_.size() + n, 0);
    return *this;
}

BlockData& BlockData::text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
    return *this;
}

std::vector<uint8_t> encodeBlock(std::string_view id, const std::vector<uint64_t>& links,
                                 const BlockData& data) {
    if (id.size() != 2) throw std::invalid_argument("an MDF block id has two letters");
    std::vector<uint8_t> out(kHeaderBytes + 8 * links.size() + data.bytes().size(), 0);
    out[0] = '#';
    out[1] = '#';
    out[2] = static_cast<uint8_t>(id[0]);
    out[3] = static_cast<uint8_t>(id[1]);
    putU64(out.data() + 8, out.size());
    putU64(out.data() + 16, links.size());
    for (size_t i = 0; i < links.size(); ++i) putU64(out.data() + kHeaderBytes + 8 * i, links[i]);
    std::memcpy(out.data() + kHeaderBytes + 8 * links.size(), data.bytes().data(),
                data.bytes().size());
    return out;
}

void BlockImage::align() {
    while ((base_ + bytes_.size()) % 8 != 0) bytes_.push_back(0);
}

uint64_t BlockImage::add(std::string_view id, size_t linkCount, const BlockData& data) {
    return addRaw(encodeBlock(id, std::vector<uint64_t>(linkCount, 0), data));
}

uint64_t BlockImage::addRaw(const std::vector<uint8_t>& bytes) {
    align();
    const uint64_t at = end();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    align();
    return at;
}

void BlockImage::setLink(uint64_t block, size_t index, uint64_t target) {
    const uint64_t at = block - base_ + kHeaderBytes + 8 * index;
    if (block < base_ || at + 8 > bytes_.size()) throw std::out_of_range("MDF link outside image");
    putU64(bytes_.data() + at, target);
}

}  // namespace mdf4
