#include "tools/outputs/mdf_recording.h"

#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "tools/outputs/file_digest.h"

namespace xcptask {
namespace {

// How long records may wait in memory before they are written as a block: what a kill -9 loses
// at most, besides the values still in the ring.
constexpr auto kFlushPeriod = std::chrono::milliseconds(500);

std::string eventText(const PlannedList& list) {
    std::string text = "event channel " + std::to_string(list.eventChannel);
    if (!list.trigger.empty()) text += " (" + list.trigger + ")";
    return text;
}

struct LocalTime {
    std::string text;  // ISO 8601 with its UTC offset: 2027-01-01T07:58:00.123456789+01:00
    int16_t timeZoneMinutes = 0;
    int16_t daylightSavingMinutes = 0;
};

LocalTime localTimeOf(int64_t utcNs) {
    const auto seconds = static_cast<time_t>(utcNs / 1'000'000'000);
    const auto nanoseconds = static_cast<long>(utcNs % 1'000'000'000);
    tm local{};
    localtime_r(&seconds, &local);
    LocalTime out;
    const long offsetMinutes = local.tm_gmtoff / 60;
    out.daylightSavingMinutes = static_cast<int16_t>(local.tm_isdst > 0 ? 60 : 0);
    out.timeZoneMinutes = static_cast<int16_t>(offsetMinutes - out.daylightSavingMinutes);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    char rest[40];
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(rest, sizeof rest, ".%09ld%c%02ld:%02ld", nanoseconds,
                  offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    out.text = std::string(date) + rest;
    return out;
}

// A raw integer value as its channel's bits. The 64-bit types' largest values reach here
// rounded up to 2^63 or 2^64, which the conversion would not hold: they saturate, as does
// anything else out of range; not a number gives 0.
uint64_t unsignedBits(double value) {
    if (!(value > 0)) return 0;
    if (value >= 0x1p64) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}
int64_t signedBits(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 0x1p63) return INT64_MAX;
    if (value < -0x1p63) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// The ECU's data type of a signal, in its byte order.
std::optional<mdf4::RawEncoding> rawEncodingOf(const PlannedSignal& s) {
    using Kind = mdf4::RawEncoding::Kind;
    const bool motorola = s.byteOrder == 0;
    switch (s.measurement.dataType) {
        case A2lDataType::UByte:
            return mdf4::RawEncoding{Kind::Unsigned, 1, false, 0};
        case A2lDataType::SByte:
            return mdf4::RawEncoding{Kind::Signed, 1, false, 0};
        case A2lDataType::UWord:
            return mdf4::RawEncoding{Kind::Unsigned, 2, motorola, 0};
        case A2lDataType::SWord:
            return mdf4::RawEncoding{Kind::Signed, 2, motorola, 0};
        case A2lDataType::ULong:
            return mdf4::RawEncoding{Kind::Unsigned, 4, motorola, 0};
        case A2lDataType::SLong:
            return mdf4::RawEncoding{Kind::Signed, 4, motorola, 0};
        case A2lDataType::UInt64:
            return mdf4::RawEncoding{Kind::Unsigned, 8, motorola, 0};
        case A2lDataType::Int64:
            return mdf4::RawEncoding{Kind::Signed, 8, motorola, 0};
        case A2lDataType::Float16:  // as the decoder gets it: widened, every value exactly
        case A2lDataType::Float32:
            return mdf4::RawEncoding{Kind::Real, 4, motorola, 0};
        case A2lDataType::Float64:
            return mdf4::RawEncoding{Kind::Real, 8, motorola, 0};
        case A2lDataType::Unsupported:
            break;
    }
    return std::nullopt;
}

// An A2L FORMULA in MDF's algebraic syntax, where both languages read it alike: numbers, X1
// (or X) as X, + - * / and parentheses. Anything else (functions, powers, bit and comparison
// operators, whose spelling or meaning differ) is left to the physical values.
std::optional<std::string> mdfFormulaOf(const std::string& a2l) {
    std::string out;
    for (size_t i = 0; i < a2l.size();) {
        const char ch = a2l[i];
        if (ch == 'X' || ch == 'x') {
            size_t end = i + 1;
            if (end < a2l.size() && a2l[end] == '1') ++end;
            if (end < a2l.size() &&
                (std::isalnum(static_cast<unsigned char>(a2l[end])) != 0 || a2l[end] == '_')) {
                return std::nullopt;  // another name
            }
            out += 'X';
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(ch)) != 0 || ch == '.') {
            // A decimal number, with an exponent; no hexadecimal.
            size_t end = i;
            while (end < a2l.size() &&
                   (std::isdigit(static_cast<unsigned char>(a2l[end])) != 0 || a2l[end] == '.')) {
                ++end;
            }
            if (end < a2l.size() && (a2l[end] == 'e' || a2l[end] == 'E')) {
                ++end;
                if (end < a2l.size() && (a2l[end] == '+' || a2l[end] == '-')) ++end;
                while (end < a2l.size() && std::isdigit(static_cast<unsigned char>(a2l[end])) != 0)
                    ++end;
            }
            if (end < a2l.size() && std::isalpha(static_cast<unsigned char>(a2l[end])) != 0) {
                return std::nullopt;
            }
            out += a2l.substr(i, end - i);
            i = end;
        } else if (std::string_view("+-*/() \t").find(ch) != std::string_view::npos) {
            if (ch != ' ' && ch != '\t') out += ch;
            ++i;
        } else {
            return std::nullopt;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// A conversion that the task program computes, where MDF can express it: the tables (a numeric
// one without DEFAULT_VALUE_NUMERIC, for MDF's holds its edge values outside it) and the verbal
// ones; a RAT_FUNC that inverts to a linear-fractional function (MDF's rational conversion); a
// formula that reads alike in MDF's algebraic syntax.
std::optional<mdf4::Conversion> taskConversionOf(const TaskConversion& task) {
    using Kind = TaskConversion::Kind;
    mdf4::Conversion c;
    switch (task.kind) {
        case Kind::TabIntp:
        case Kind::TabNoIntp:
            if (task.defaultNumber) return std::nullopt;
            c.kind = task.kind == Kind::TabIntp ? mdf4::Conversion::Kind::TableInterpolated
                                                : mdf4::Conversion::Kind::Table;
            for (const A2lCompuTable::Pair& p : task.pairs) {
                c.values.push_back(p.in);
                c.values.push_back(p.out);
            }
            return c;
        case Kind::TabVerb: {
            bool single = true;
            for (const VerbalText& t : task.texts) single = single && t.min == t.max;
            c.kind =
                single ? mdf4::Conversion::Kind::ValueToText : mdf4::Conversion::Kind::RangeToText;
            for (const VerbalText& t : task.texts) {
                c.values.push_back(t.min);
                if (!single) c.values.push_back(t.max);
                c.texts.push_back(t.text);
            }
            c.defaultText = task.defaultText.value_or("");
            return c;
        }
        case Kind::RatFunc: {
            // The A2L gives raw = (b p + c) / (e p + f) where a = d = 0 (linear-fractional):
            // then p = (f raw - c) / (b - e raw), which is MDF's rational conversion.
            const std::vector<double>& k = task.coefficients;
            if (k.size() != 6 || k[0] != 0 || k[3] != 0) return std::nullopt;
            c.kind = mdf4::Conversion::Kind::Rational;
            c.values = {0, k[5], -k[2], 0, -k[4], k[1]};
            return c;
        }
        case Kind::Form: {
            if (!task.formula) return std::nullopt;
            const std::optional<std::string> formula = mdfFormulaOf(task.formula->text());
            if (!formula) return std::nullopt;
            c.kind = mdf4::Conversion::Kind::Algebraic;
            c.formula = *formula;
            return c;
        }
        case Kind::Library:
            break;
    }
    return std::nullopt;
}

// The A2L conversion as the channel's, where MDF can express it.
std::optional<mdf4::Conversion> conversionOf(const ComputeMethod& compute) {
    if (compute.task && compute.task->kind != TaskConversion::Kind::Library) {
        return taskConversionOf(*compute.task);
    }
    mdf4::Conversion c;
    switch (compute.kind) {
        case ConversionKind::Identical:
            c.kind = mdf4::Conversion::Kind::Identity;
            return c;
        case ConversionKind::Linear:
        case ConversionKind::RatFuncLinear:
            c.kind = mdf4::Conversion::Kind::Linear;
            c.values = {compute.offset, compute.factor};
            return c;
        case ConversionKind::Raw:
            break;
    }
    return std::nullopt;
}

// A channel holds the ECU's raw value in its own data type with the A2L conversion as the
// channel's conversion, so that a reader shows the physical value and can still give the raw
// one. A conversion that MDF cannot express keeps the physical value, as the host variable got
// it, and the comment says so.
mdf4::ChannelDescription channelOf(const PlannedSignal& s) {
    mdf4::ChannelDescription c;
    c.name = s.name;
    c.comment = s.measurement.longIdentifier;
    c.unit = s.measurement.physUnit.empty() ? s.compute.unit : s.measurement.physUnit;
    c.hasLimits = s.measurement.lowerLimit <= s.measurement.upperLimit;
    c.minimum = s.measurement.lowerLimit;
    c.maximum = s.measurement.upperLimit;
    std::optional<mdf4::RawEncoding> raw = rawEncodingOf(s);
    const std::optional<mdf4::Conversion> conversion = conversionOf(s.compute);
    if (raw && conversion) {
        c.type = mdf4::ValueType::Raw;
        // A masked unsigned value, shifted down before it got here, needs the mask's width: the
        // channel's bit count says so to a reader.
        const uint64_t mask = s.measurement.bitMask.value_or(0);
        if (mask != 0 && raw->kind == mdf4::RawEncoding::Kind::Unsigned) {
            const int width = 64 - std::countl_zero(mask) - std::countr_zero(mask);
            if (width < 8 * raw->bytes) raw->bitCount = static_cast<uint8_t>(width);
        }
        c.raw = *raw;
        c.conversion = *conversion;
        return c;
    }
    // The task program's physical values are reals, whatever kind the raw value's host
    // variable is (MdfRecording::take hands them on).
    const bool computed = s.compute.task && s.compute.task->kind != TaskConversion::Kind::Library;
    c.type = s.hostKind == kHostKindInteger && !computed ? mdf4::ValueType::Int32
                                                         : mdf4::ValueType::Float64;
    const std::string why = "physical values: MDF has no conversion for this signal's (" +
                            s.measurement.conversion + ")";
    c.comment = c.comment.empty() ? why : c.comment + " (" + why + ")";
    return c;
}

}  // namespace

mdf4::FileDescription describeMeasurement(const MeasurementPlan& plan, const MdfSource& source,
                                          int64_t startTimeNs) {
    mdf4::FileDescription file;
    file.startTimeNs = startTimeNs;
    file.programId = "xcp_task";
    file.toolId = "xcp_task";
    file.toolVendor = "measlink";
    file.toolVersion = MEASLINK_VERSION;
    const std::string slave = source.host + ":" + std::to_string(source.port);
    file.comment = "XCP on UDP measurement of " + slave;
    const LocalTime start = localTimeOf(startTimeNs);
    file.hasTimeOffsets = true;
    file.timeZoneMinutes = start.timeZoneMinutes;
    file.daylightSavingMinutes = start.daylightSavingMinutes;
    if (!source.a2lFile.empty()) {
        file.properties.emplace_back("A2L file", source.a2lFile);
        const std::string digest = sha256OfFile(source.a2lFile);
        file.properties.emplace_back("A2L SHA-256", digest.empty() ? "unreadable" : digest);
    }
    if (!source.specFile.empty()) file.properties.emplace_back("spec file", source.specFile);
    file.properties.emplace_back("slave", slave);
    file.properties.emplace_back("xcp_task version", MEASLINK_VERSION);
    file.properties.emplace_back("start time", start.text);
    for (const PlannedList& list : plan.lists) {
        mdf4::GroupDescription group;
        group.acquisitionName = list.name;
        group.comment = "DAQ list " + std::to_string(list.daqList) + ", " + eventText(list);
        group.source.name =
            "XCP on UDP, DAQ list " + std::to_string(list.daqList) + ", " + eventText(list);
        group.source.path = source.host + ":" + std::to_string(source.port);
        group.source.comment = "XCP slave at " + group.source.path;
        for (const PlannedSignal& s : list.signals) group.channels.push_back(channelOf(s));
        file.groups.push_back(std::move(group));
    }
    return file;
}

MdfRecording::MdfRecording() = default;

MdfRecording::~MdfRecording() {
    std::string ignored;
    finish(ignored);
}

bool MdfRecording::start(const std::string& path, const MeasurementPlan& plan,
                         const MdfSource& source, int64_t startTimeNs, std::string& error) {
    return start(path, describeMeasurement(plan, source, startTimeNs), error);
}

bool MdfRecording::start(int fd, const std::string& path, const MeasurementPlan& plan,
                         const MdfSource& source, int64_t startTimeNs, std::string& error) {
    useLimits();
    const mdf4::FileDescription file = describeMeasurement(plan, source, startTimeNs);
    return begin(writer_.open(fd, path, file), file, error);
}

bool MdfRecording::start(const std::string& path, const mdf4::FileDescription& file,
                         std::string& error) {
    useLimits();
    return begin(writer_.open(path, file), file, error);
}

void MdfRecording::useLimits() {
    mdf4::Writer::Limits limits;
    limits.compress = compress_;
    writer_.setLimits(limits);
}

bool MdfRecording::begin(bool opened, const mdf4::FileDescription& file, std::string& error) {
    if (!opened) {
        error = writer_.error();
        return false;
    }
    writeFailed_.store(false);
    startTimeNs_ = file.startTimeNs;
    groups_.clear();
    slotsByName_.clear();
    slots_.clear();
    conversions_.clear();
    // The groups are the plan's lists in order, each with its signals in order, so that the
    // plan's signal index (describeSignals) is the slot's index.
    for (size_t g = 0; g < file.groups.size(); ++g) {
        groups_.emplace_back(writer_.layout(g));
        const auto& channels = file.groups[g].channels;
        groups_.back().firstSlot = static_cast<uint32_t>(slots_.size());
        groups_.back().slotCount = static_cast<uint32_t>(channels.size());
        for (size_t c = 0; c < channels.size(); ++c) {
            slotsByName_[channels[c].name] = static_cast<uint32_t>(slots_.size());
            const mdf4::ChannelDescription& ch = channels[c];
            Store store = ch.type == mdf4::ValueType::Int32 ? Store::Int32 : Store::Float64;
            if (ch.type == mdf4::ValueType::Raw) {
                store = ch.raw.kind == mdf4::RawEncoding::Kind::Real     ? Store::RawReal
                        : ch.raw.kind == mdf4::RawEncoding::Kind::Signed ? Store::RawSigned
                                                                         : Store::RawUnsigned;
            }
            slots_.push_back(Slot{static_cast<uint32_t>(g), store, writer_.layout(g).cells()[c]});
            conversions_.push_back(ch.conversion);
        }
    }
    for (GroupState& g : groups_) g.buffer.reserve(kBufferBytes + 4096);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
        full_.clear();
        spare_.clear();
        buffers_ = groups_.size();
    }
    handOverWanted_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
}

// The bits of a value as its cell holds them.
inline uint64_t MdfRecording::bitsOf(Store store, uint8_t bytes, double value) {
    switch (store) {
        case Store::RawUnsigned:
            return unsignedBits(value);
        case Store::RawSigned:
            return static_cast<uint64_t>(signedBits(value));
        case Store::RawReal:
            return mdf4::realBits(value, bytes);
        case Store::Int32:
            return static_cast<uint32_t>(static_cast<int32_t>(std::lround(value)));
        case Store::Float64:
            break;
    }
    return std::bit_cast<uint64_t>(value);  // Float64
}

inline void MdfRecording::place(Slot& s, double value, int64_t timeNs) {
    GroupState& g = groups_[s.group];
    // A new sample: another sample time, or a value the record already holds.
    if (g.filled != 0 && (timeNs != g.timeNs || s.filledIn == g.number)) emit(g, s.group);
    if (g.filled == 0) {
        g.record.clear(static_cast<double>(timeNs - startTimeNs_) / 1e9);
        g.timeNs = timeNs;
        ++g.number;
    }
    g.record.putBits(s.cell, bitsOf(s.store, s.cell.bytes, value));
    s.filledIn = g.number;
    ++g.filled;
}

void MdfRecording::take(const MeasuredValue& value) {
    if (value.signal == nullptr || value.signal->index >= slots_.size()) return;
    Slot& slot = slots_[value.signal->index];
    // `physical` is the host variable's value, or for a conversion the task program computes,
    // its result (whose channel, where MDF has no such conversion, stores physical values).
    place(slot, storesRaw(slot.store) ? value.raw : value.physical, toNs(value.sampleTime));
}

void MdfRecording::take(const RecordedValue& value) {
    if (value.name == nullptr || !thread_.joinable()) return;
    const auto found = slotsByName_.find(value.name);
    if (found == slotsByName_.end()) return;  // not one of the measurement's variables
    const double host = value.isInteger ? value.integerValue : value.realValue;
    Slot& slot = slots_[found->second];
    place(slot, storesRaw(slot.store) ? rawOf(found->second, host) : host, toNs(value.sampleTime));
}

double MdfRecording::rawOf(uint32_t signal, double physical) const {
    const Store store = slots_[signal].store;
    if (!storesRaw(store)) return physical;
    const mdf4::Conversion& c = conversions_[signal];
    // Only a linear conversion stands between the host variable and the raw value: the
    // others' host variables hold the raw value itself.
    if (c.kind != mdf4::Conversion::Kind::Linear || c.values.size() != 2 || c.values[1] == 0) {
        return physical;
    }
    const double raw = (physical - c.values[0]) / c.values[1];
    return store == Store::RawReal ? raw : std::nearbyint(raw);
}

void MdfRecording::emit(GroupState& g, size_t group) {
    if (g.filled == g.slotCount) {
        g.record.markAllValid();
    } else {
        for (uint32_t i = g.firstSlot; i < g.firstSlot + g.slotCount; ++i) {
            if (slots_[i].filledIn == g.number) g.record.markValid(slots_[i].cell);
        }
    }
    const uint8_t* bytes = g.record.bytes();
    g.buffer.insert(g.buffer.end(), bytes, bytes + g.record.layout().recordBytes());
    g.filled = 0;
    if (handOverWanted_.load(std::memory_order_relaxed) &&
        handOverWanted_.exchange(false, std::memory_order_relaxed)) {
        handOverAll();
    } else if (g.buffer.size() >= kBufferBytes) {
        handOver(g, group);
    }
}

void MdfRecording::handOver(GroupState& g, size_t group) {
    if (g.buffer.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<uint8_t> next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    } else if (buffers_ < kMaxBuffers) {
        ++buffers_;
    } else {
        // Every buffer is in flight: wait for the writing thread rather than lose values.
        waits_.fetch_add(1, std::memory_order_relaxed);
        wake_.wait(lock, [this] { return !spare_.empty(); });
        next = std::move(spare_.back());
        spare_.pop_back();
    }
    full_.push_back(Full{group, std::move(g.buffer)});
    g.buffer = std::move(next);
    g.buffer.clear();
    g.buffer.reserve(kBufferBytes + 4096);
    lock.unlock();
    wake_.notify_all();
}

void MdfRecording::handOverAll() {
    for (size_t group = 0; group < groups_.size(); ++group) handOver(groups_[group], group);
}

void MdfRecording::noteFailure() {
    if (!writer_.failed() || writeFailed_.load(std::memory_order_relaxed)) return;
    failure_ = writer_.error();
    writeFailed_.store(true, std::memory_order_release);
}

void MdfRecording::run() {
    auto lastFlush = std::chrono::steady_clock::now();
    std::vector<Full> taken;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, kFlushPeriod, [this] { return !full_.empty() || stop_; });
            taken.swap(full_);
            stopping = stop_;
        }
        for (Full& f : taken) {
            if (!writer_.appendRecords(f.group, f.records.data(), f.records.size())) noteFailure();
            f.records.clear();
        }
        if (!taken.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (Full& f : taken) spare_.push_back(std::move(f.records));
            }
            wake_.notify_all();
            taken.clear();
        }
        if (stopping) break;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush >= kFlushPeriod) {
            if (!writer_.flush()) noteFailure();
            handOverWanted_.store(true, std::memory_order_relaxed);
            lastFlush = now;
        }
    }
}

bool MdfRecording::finish(std::string& error) {
    if (!thread_.joinable()) return true;
    // No value comes any more (the worker is gone): the last records are handed over from here.
    for (size_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].filled != 0) emit(groups_[g], g);
    }
    handOverAll();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (!writer_.close()) {
        noteFailure();
        error = writer_.error();
        return false;
    }
    return true;
}

}  // namespace xcptask
