// What an MDF file of this writer holds (data groups of one channel group each, one record per
// sample) and the bytes of one record.
//
// A record is the time (the master channel: seconds since the file's start time, a 64-bit real)
// at byte 0, then each channel's value at its byte offset (a 32-bit signed integer or a 64-bit
// real, little-endian), then the invalidation bytes: one bit per channel, in channel order, set
// when the record holds no value for that channel.
#ifndef MDF4_RECORD_LAYOUT_H
#define MDF4_RECORD_LAYOUT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mdf4 {

// Int32 and Float64: the value as a host variable holds it. Raw: the ECU's own value in its data
// type (ChannelDescription::raw), which the channel's conversion turns into the physical one.
enum class ValueType { Int32, Float64, Raw };

// The ECU's data type of a Raw channel.
struct RawEncoding {
    enum class Kind { Unsigned, Signed, Real } kind = Kind::Unsigned;
    uint8_t bytes = 1;       // 1, 2, 4 or 8 (a real: 4 or 8)
    bool bigEndian = false;  // Motorola
    uint8_t bitCount = 0;    // the value's bits (a bit mask's width); 0: all of its bytes
};

// The channel's conversion (CC block) from its stored value to the physical one, as MDF 4.1 has
// them. Identity is written for Int32 and Float64 channels, whatever is given.
struct Conversion {
    enum class Kind {
        Identity,
        Linear,             // values: offset, factor (physical = factor * raw + offset)
        Rational,           // values: P1..P6, (P1 x^2 + P2 x + P3) / (P4 x^2 + P5 x + P6)
        Algebraic,          // formula, in MDF's syntax with the variable X
        TableInterpolated,  // values: key, value, key, value, ... (keys rising)
        Table,              // the same, without interpolation
        ValueToText,        // values: keys; texts: one per key
        RangeToText,        // values: lower, upper, lower, upper, ...; texts: one per range
    } kind = Kind::Identity;
    std::vector<double> values;
    std::vector<std::string> texts;
    std::string defaultText;  // ValueToText, RangeToText: for a value no key or range takes
    std::string formula;
};

struct ChannelDescription {
    std::string name;
    std::string comment;  // empty: none
    std::string unit;     // empty: none
    ValueType type = ValueType::Float64;
    bool hasLimits = false;  // the physical range the values are meant to stay in
    double minimum = 0.0;
    double maximum = 0.0;
    RawEncoding raw{};        // for ValueType::Raw
    Conversion conversion{};  // for ValueType::Raw
};

// Where a channel group's data comes from.
struct SourceDescription {
    std::string name;
    std::string path;
    std::string comment;
};

struct GroupDescription {
    std::string acquisitionName;
    std::string comment;
    SourceDescription source;
    std::vector<ChannelDescription> channels;
};

struct FileDescription {
    int64_t startTimeNs = 0;  // UTC, since the epoch: the time 0 of every master channel
    std::string programId;    // at most 8 characters, for the identification block
    std::string toolId;       // the file history's entry
    std::string toolVendor;
    std::string toolVersion;
    // The local time's offsets from UTC at the start, in minutes (time zone, daylight saving);
    // written as valid only when set.
    bool hasTimeOffsets = false;
    int16_t timeZoneMinutes = 0;
    int16_t daylightSavingMinutes = 0;
    std::string comment;  // of the whole file; empty: none
    // Named facts of the run, in the header comment's common_properties, in this order.
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<GroupDescription> groups;
};

class RecordLayout {
public:
    // Where a channel's value and its invalidation bit lie in a record: all that filling a
    // record needs of a channel, in one place.
    struct Cell {
        uint32_t offset = 0;
        uint32_t invalidationByte = 0;  // from the record's start
        uint8_t invalidationBit = 0;    // the mask
        uint8_t bytes = 0;
        bool bigEndian = false;
    };

    explicit RecordLayout(const std::vector<ChannelDescription>& channels);

    size_t channels() const { return cells_.size(); }
    const Cell* cells() const { return cells_.data(); }
    uint32_t offset(size_t channel) const { return cells_[channel].offset; }
    ValueType type(size_t channel) const { return types_[channel]; }
    const RawEncoding& raw(size_t channel) const { return raws_[channel]; }
    uint32_t dataBytes() const { return dataBytes_; }
    uint32_t invalidationBytes() const { return invalidationBytes_; }
    uint32_t recordBytes() const { return dataBytes_ + invalidationBytes_; }

private:
    std::vector<Cell> cells_;
    std::vector<ValueType> types_;
    std::vector<RawEncoding> raws_;
    uint32_t dataBytes_ = 8;  // the time
    uint32_t invalidationBytes_ = 0;
};

static_assert(std::endian::native == std::endian::little, "records are laid down as on this host");

// A value's low `bytes` bytes of `bits` at `at`, in the channel's byte order (this host is
// little-endian); each width a store of its own size.
inline void putValueBits(uint8_t* at, uint64_t bits, uint8_t bytes, bool bigEndian) {
    switch (bytes) {
        case 1:
            *at = static_cast<uint8_t>(bits);
            break;
        case 2: {
            auto v = static_cast<uint16_t>(bits);
            if (bigEndian) v = __builtin_bswap16(v);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case 4: {
            auto v = static_cast<uint32_t>(bits);
            if (bigEndian) v = __builtin_bswap32(v);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case 8:
            if (bigEndian) bits = __builtin_bswap64(bits);
            std::memcpy(at, &bits, sizeof bits);
            break;
        default:  // no data type of the ECU's has another width
            if (bigEndian) bits = __builtin_bswap64(bits) >> (64 - 8 * bytes);
            std::memcpy(at, &bits, bytes);
            break;
    }
}

// A real value's bits as a channel of `bytes` (4: float32, else float64) holds them.
inline uint64_t realBits(double value, uint8_t bytes) {
    if (bytes == 4) return std::bit_cast<uint32_t>(static_cast<float>(value));
    return std::bit_cast<uint64_t>(value);
}

// One record being filled; the layout must outlive it.
class Record {
public:
    explicit Record(const RecordLayout& layout);
    // Starts a new record at a time: no channel has a value yet.
    void clear(double timeSeconds) {
        std::memcpy(bytes_.data(), empty_.data(), bytes_.size());
        std::memcpy(bytes_.data(), &timeSeconds, sizeof timeSeconds);  // little-endian, as MDF's
    }
    void setInt32(size_t channel, int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        std::memcpy(bytes_.data() + cells_[channel].offset, &bits, sizeof bits);
        markValid(cells_[channel]);
    }
    void setFloat64(size_t channel, double value) {
        std::memcpy(bytes_.data() + cells_[channel].offset, &value, sizeof value);
        markValid(cells_[channel]);
    }
    // A Raw channel: an integer (its low bits, in the channel's byte order) or a real.
    void setRawInteger(size_t channel, uint64_t bits) {
        putBits(cells_[channel], bits);
        markValid(cells_[channel]);
    }
    void setRawReal(size_t channel, double value) {
        setRawInteger(channel, realBits(value, cells_[channel].bytes));
    }
    // For a caller that keeps the cells at hand and its own account of which channels hold a
    // value: a value's bits (its low bytes, as setRawInteger takes them) into a cell of this
    // record's layout, leaving its invalidation bit as it is; and, once the record is complete,
    // the channels that hold a value marked valid, one by one or all at once.
    void putBits(const RecordLayout::Cell& cell, uint64_t bits) {
        putValueBits(bytes_.data() + cell.offset, bits, cell.bytes, cell.bigEndian);
    }
    void markValid(const RecordLayout::Cell& cell) {
        uint8_t& byte = bytes_[cell.invalidationByte];
        byte = static_cast<uint8_t>(byte & ~cell.invalidationBit);
    }
    void markAllValid() {
        std::memset(bytes_.data() + layout_->dataBytes(), 0, layout_->invalidationBytes());
    }
    const RecordLayout& layout() const { return *layout_; }
    const uint8_t* bytes() const { return bytes_.data(); }

private:
    const RecordLayout* layout_;
    const RecordLayout::Cell* cells_;  // the layout's, by channel
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> empty_;  // the bytes of a record without values
};

}  // namespace mdf4

#endif
