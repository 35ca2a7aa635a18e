// What an MDF file of this writer holds (data groups of one channel group each, one record per
// sample) and the bytes of one record.
//
// A record is the time (the master channel: seconds since the file's start time, a 64-bit real)
// at byte 0, then each channel's value at its byte offset (a 32-bit signed integer or a 64-bit
// real, little-endian), then the invalidation bytes: one bit per channel, in channel order, set
// when the record holds no value for that channel.
#ifndef MDF4_RECORD_LAYOUT_H
#define MDF4_RECORD_LAYOUT_H

#include <cstddef>
#include <cstdint>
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
    explicit RecordLayout(const std::vector<ChannelDescription>& channels);

    size_t channels() const { return offsets_.size(); }
    uint32_t offset(size_t channel) const { return offsets_[channel]; }
    ValueType type(size_t channel) const { return types_[channel]; }
    const RawEncoding& raw(size_t channel) const { return raws_[channel]; }
    uint32_t dataBytes() const { return dataBytes_; }
    uint32_t invalidationBytes() const { return invalidationBytes_; }
    uint32_t recordBytes() const { return dataBytes_ + invalidationBytes_; }

private:
    std::vector<uint32_t> offsets_;
    std::vector<ValueType> types_;
    std::vector<RawEncoding> raws_;
    uint32_t dataBytes_ = 8;  // the time
    uint32_t invalidationBytes_ = 0;
};

// One record being filled; the layout must outlive it.
class Record {
public:
    explicit Record(const RecordLayout& layout);

    // Starts a new record at a time: no channel has a value yet.
    void clear(double timeSeconds);
    void setInt32(size_t channel, int32_t value);
    void setFloat64(size_t channel, double value);
    // A Raw channel: an integer (its low bits, in the channel's byte order) or a real.
    void setRawInteger(size_t channel, uint64_t bits);
    void setRawReal(size_t channel, double value);
    bool has(size_t channel) const;
    bool empty() const { return filled_ == 0; }
    const RecordLayout& layout() const { return *layout_; }
    const uint8_t* bytes() const { return bytes_.data(); }

private:
    void markValid(size_t channel);
    const RecordLayout* layout_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> empty_;  // the bytes of a record without values
    size_t filled_ = 0;
};

}  // namespace mdf4

#endif
