#include "tools/mdf4/record_layout.h"

#include <bit>
#include <cstring>

#include "tools/mdf4/block_image.h"

namespace mdf4 {

static_assert(std::endian::native == std::endian::little, "records are laid down as on this host");

RecordLayout::RecordLayout(const std::vector<ChannelDescription>& channels) {
    for (const ChannelDescription& c : channels) {
        offsets_.push_back(dataBytes_);
        types_.push_back(c.type);
        raws_.push_back(c.raw);
        dataBytes_ += c.type == ValueType::Int32 ? 4u : c.type == ValueType::Raw ? c.raw.bytes : 8u;
    }
    invalidationBytes_ = static_cast<uint32_t>((channels.size() + 7) / 8);
}

Record::Record(const RecordLayout& layout)
    : layout_(&layout), bytes_(layout.recordBytes(), 0), empty_(layout.recordBytes(), 0) {
    // A record without values: zeros, every channel's invalidation bit set.
    uint8_t* invalid = empty_.data() + layout_->dataBytes();
    for (size_t c = 0; c < layout_->channels(); ++c) {
        invalid[c / 8] = static_cast<uint8_t>(invalid[c / 8] | (1u << (c % 8)));
    }
    clear(0.0);
}

void Record::clear(double timeSeconds) {
    std::memcpy(bytes_.data(), empty_.data(), bytes_.size());
    std::memcpy(bytes_.data(), &timeSeconds, sizeof timeSeconds);  // little-endian, as MDF's
    filled_ = 0;
}

void Record::markValid(size_t channel) {
    uint8_t& byte = bytes_[layout_->dataBytes() + channel / 8];
    const auto bit = static_cast<uint8_t>(1u << (channel % 8));
    if ((byte & bit) != 0) ++filled_;
    byte = static_cast<uint8_t>(byte & ~bit);
}

void Record::setInt32(size_t channel, int32_t value) {
    putU32(bytes_.data() + layout_->offset(channel), static_cast<uint32_t>(value));
    markValid(channel);
}

void Record::setFloat64(size_t channel, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putU64(bytes_.data() + layout_->offset(channel), bits);
    markValid(channel);
}

void Record::setRawInteger(size_t channel, uint64_t bits) {
    const RawEncoding& raw = layout_->raw(channel);
    uint8_t* at = bytes_.data() + layout_->offset(channel);
    // The low bytes of `bits`, in the channel's order (this host is little-endian).
    if (raw.bigEndian) bits = __builtin_bswap64(bits) >> (64 - 8 * raw.bytes);
    std::memcpy(at, &bits, raw.bytes);
    markValid(channel);
}

void Record::setRawReal(size_t channel, double value) {
    const RawEncoding& raw = layout_->raw(channel);
    uint64_t bits = 0;
    if (raw.bytes == 4) {
        const auto f = static_cast<float>(value);
        uint32_t b32 = 0;
        std::memcpy(&b32, &f, sizeof b32);
        bits = b32;
    } else {
        std::memcpy(&bits, &value, sizeof bits);
    }
    setRawInteger(channel, bits);
}

bool Record::has(size_t channel) const {
    const uint8_t byte = bytes_[layout_->dataBytes() + channel / 8];
    return (byte & (1u << (channel % 8))) == 0;
}

}  // namespace mdf4
