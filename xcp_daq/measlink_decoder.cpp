// The DAQ packet decoder: one frame (PID, DAQ list number, optional 32-bit timestamp, the values
// of the ODT's entries) into writes of physical values to host variables.
//
// What it accepts: a frame whose DAQ list number is 0 to 3 and whose ODT has its entries 0 to
// n - 1 registered. It reads only inside the frame: a frame of fewer than 2 bytes, or whose
// entry 0 (with the timestamp) does not fit, is dropped; the walk ends at the first entry that is
// missing or would reach past the end. An entry of an unknown size is reported and skipped; an
// entry without a bound variable is skipped silently. Nothing is printed on the normal path, and
// the lines about bad frames are rate-limited (path_diagnostics.h): a flood of them must not
// hold up the worker.
#include <bit>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "xcp_daq/decode_plan.h"
#include "xcp_daq/measlink_internal.h"
#include "xcp_daq/path_diagnostics.h"

namespace {

using measlink_internal::DAQ_MODE_TIMESTAMP;
using measlink_internal::FrameMessage;
using measlink_internal::frameMessageDue;
using measlink_internal::printFrameMessage;

// byteOrder 0: the packet carries the value most significant byte first, at every size.
template <int Size>
inline uint64_t reverseBytes(uint64_t bits) {
    if constexpr (Size == 2) return __builtin_bswap16(static_cast<uint16_t>(bits));
    if constexpr (Size == 4) return __builtin_bswap32(static_cast<uint32_t>(bits));
    if constexpr (Size == 8) return __builtin_bswap64(bits);
    return bits;
}

template <int Size>
using Word = std::conditional_t<
    Size == 1, uint8_t,
    std::conditional_t<Size == 2, uint16_t, std::conditional_t<Size == 4, uint32_t, uint64_t>>>;

// The raw value's bits as they stand in the packet, first byte least significant: one load, with
// the bytes reversed on a big-endian host.
template <int Size>
inline uint64_t loadLittleEndian(const uint8_t* p) {
    Word<Size> word;
    std::memcpy(&word, p, Size);
    if constexpr (std::endian::native == std::endian::big && Size > 1) {
        word = static_cast<Word<Size>>(reverseBytes<Size>(word));
    }
    return word;
}

// The raw value in one of the forms of rawFormOf, as a real.
template <uint8_t Form>
inline double readRaw(const uint8_t* p) {
    constexpr int size = 1 << (Form >> 3);
    constexpr bool reversed = (Form & 4) != 0;
    constexpr int reading = Form & 3;
    uint64_t bits = loadLittleEndian<size>(p);
    if constexpr (reversed) bits = reverseBytes<size>(bits);
    if constexpr (reading == measlink_internal::RAW_SIGNED) {
        constexpr int unused = 64 - 8 * size;
        // The sign bit moved to the top, then back down arithmetically.
        return static_cast<double>(static_cast<int64_t>(bits << unused) >> unused);
    } else if constexpr (reading == measlink_internal::RAW_FLOAT && size == 4) {
        return std::bit_cast<float>(static_cast<uint32_t>(bits));
    } else if constexpr (reading == measlink_internal::RAW_FLOAT && size == 8) {
        return std::bit_cast<double>(bits);
    } else {
        return static_cast<double>(bits);
    }
}

// Every form rawFormOf gives: unsigned and signed at every size and order, floats at 4 and 8.
// clang-format off
#define MEASLINK_RAW_FORMS(X)                                                               \
    X(0x00)                                                                                 \
    X(0x01) X(0x08) X(0x09) X(0x0C) X(0x0D) X(0x10) X(0x11) X(0x12) X(0x14) X(0x15) X(0x16) \
        X(0x18) X(0x19) X(0x1A) X(0x1C) X(0x1D) X(0x1E)
// clang-format on

// Truncation toward zero, saturating at the 32-bit limits; NaN gives 0.
inline int32_t toInt32Saturated(double value) {
    if (value != value) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

using measlink_internal::EntryDecoder;

// Whether every byte that the entry's value occupies, shifted by the timestamp, lies inside the
// frame. Both the registered end byte and the bytes actually read count (bytesNeeded), so a
// hand-filled entry whose endByte disagrees with its size cannot lead outside the frame.
inline bool entryFits(const EntryDecoder& entry, int64_t shift, std::size_t length) {
    return static_cast<int64_t>(entry.startByte) + shift >= 0 &&
           entry.bytesNeeded + shift <= static_cast<int64_t>(length);
}

// One entry's value of raw form Form, for an integer variable or another one.
template <uint8_t Form, bool Integer>
void decodeAs(const EntryDecoder& entry, const uint8_t* value) {
    const double physical = check_bounds(readRaw<Form>(value) * entry.factor + entry.offset,
                                         entry.maximum, entry.minimum);
    if constexpr (Integer) {
        set_daq_integer(entry.hostVar, toInt32Saturated(physical), &CorrectedSampleTime);
    } else {
        set_daq_real(entry.hostVar, &CorrectedSampleTime, physical);
    }
}

void decodeInvalidSize(const EntryDecoder& entry, const uint8_t*) {
    if (frameMessageDue(FrameMessage::InvalidEntrySize)) {
        printFrameMessage(FrameMessage::InvalidEntrySize,
                          " Invalid odt entry size " + std::to_string(entry.size));
    }
}

// An entry whose variable was not found: nothing to write to.
void decodeUnbound(const EntryDecoder&, const uint8_t*) {}

inline void decodeEntry(const EntryDecoder& entry, const uint8_t* value) {
    entry.decode(entry, value);
}

// An ODT's entries read from the maps, one look-up per frame for the summary, entry n - 1 and
// entry 0, then the next element of the position map per entry: the map is ordered by (ODT,
// entry), so entry e + 1, when registered, follows entry e.
class MapEntries {
public:
    MapEntries(const xcpDAQList& list, int odtNumber) : entries(list.odtEntries), odt(odtNumber) {
        const auto info = list.odtInfo.find(odt);
        lastIndex_ =
            (info == list.odtInfo.end() ? 0 : static_cast<int64_t>(info->second.entryCount)) - 1;
        if (lastIndex_ >= 0 && lastIndex_ <= INT_MAX) {
            const auto last = entries.find({odt, static_cast<int>(lastIndex_)});
            if (last != entries.end() && last->second != nullptr) {
                lastFound_ = true;
                lastEndByte_ = last->second->endByte;
            }
        }
    }
    int64_t lastIndex() const { return lastIndex_; }
    bool lastFound() const { return lastFound_; }
    int32_t lastEndByte() const { return lastEndByte_; }
    // Entries are found one by one here, so each is tested on its own.
    bool allFit(int64_t, std::size_t) const { return false; }
    const EntryDecoder* all() const { return nullptr; }
    std::size_t count() const { return 0; }

    // Entry `index`; called with 0, 1, 2, ... and not again after it gave null.
    const EntryDecoder* entry(int64_t index) {
        if (index == 0) {
            current = entries.find({odt, 0});
        } else {
            ++current;
        }
        if (current == entries.end() || current->first.first != odt ||
            current->first.second != index || current->second == nullptr) {
            return nullptr;
        }
        scratch = measlink_internal::describeEntry(*current->second);
        return &scratch;
    }

private:
    const std::map<std::pair<int, int>, odt_table_entry*>& entries;
    const int odt;
    int64_t lastIndex_ = -1;
    bool lastFound_ = false;
    int32_t lastEndByte_ = 0;
    std::map<std::pair<int, int>, odt_table_entry*>::const_iterator current;
    EntryDecoder scratch{};
};

// An ODT's entries read from the published decode plan.
class PlannedEntries {
public:
    explicit PlannedEntries(const measlink_internal::OdtDecodePlan& odtPlan) : plan(odtPlan) {}
    int64_t lastIndex() const { return plan.lastIndex; }
    bool lastFound() const { return plan.lastFound; }
    int32_t lastEndByte() const { return plan.lastEndByte; }
    // Whether every planned entry lies inside a frame of `length` bytes with this shift.
    bool allFit(int64_t shift, std::size_t length) const {
        return plan.lowestStart + shift >= 0 &&
               plan.highestNeeded + shift <= static_cast<int64_t>(length);
    }
    const EntryDecoder* all() const { return plan.entries.data(); }
    std::size_t count() const { return plan.entries.size(); }
    const EntryDecoder* entry(int64_t index) const {
        return static_cast<std::size_t>(index) < plan.entries.size()
                   ? &plan.entries[static_cast<std::size_t>(index)]
                   : nullptr;
    }

private:
    const measlink_internal::OdtDecodePlan& plan;
};

// The walk of one frame, the same whichever way the entries are found.
template <typename Entries>
void decodeOdt(Entries& odtEntries, const uint8_t* bytes, std::size_t length, unsigned daqNumber,
               int odt, timespec* firstSampleTime) {
    if (!odtEntries.lastFound()) {
        if (frameMessageDue(FrameMessage::OdtNotFound)) {
            printFrameMessage(FrameMessage::OdtNotFound,
                              "buffer.size = " + std::to_string(length) +
                                  " Unable daqNum= " + std::to_string(daqNumber) +
                                  " OdtEntryIndex= " + std::to_string(odt) +
                                  " to find entry in using odt " + std::to_string(odt) + " " +
                                  std::to_string(odtEntries.lastIndex()));
        }
        return;
    }
    const EntryDecoder* first = odtEntries.entry(0);
    if (first == nullptr) return;

    // The ODT's last entry decides, with entry 0's mode, whether the frame is time-stamped.
    // Slaves may pad every message to a multiple of 4 bytes and count the fill in LEN, so the
    // bytes past the last value are the 4-byte timestamp plus up to 3 fill bytes (4 to 7), or
    // fill alone (0 to 3) in a frame without timestamp. Fill bytes are never read as values.
    const int64_t bytesPastValues =
        static_cast<int64_t>(length) - 1 - static_cast<int64_t>(odtEntries.lastEndByte());
    const bool timeStamped =
        (first->mode & DAQ_MODE_TIMESTAMP) != 0 && bytesPastValues >= 4 && bytesPastValues <= 7;
    const int64_t shift = timeStamped ? 4 : 0;
    // The timestamp takes the 4 bytes from entry 0's start byte, just before its shifted value:
    // with that start inside the frame and the value fitting, the timestamp fits too.
    if (!entryFits(*first, shift, length) || (timeStamped && first->startByte < 0)) return;
    if (timeStamped) {
        TimeValue_nsec = static_cast<uint32_t>(loadLittleEndian<4>(bytes + first->startByte));
        calculate_rollover(TimeValue_nsec, &LastTimeValue_nsec, &CorrectedSampleTime,
                           firstSampleTime);
    }
    decodeEntry(*first, bytes + first->startByte + shift);

    // The walk below ends at the first entry that does not fit; when all of them fit, it is
    // this loop without the tests.
    if (odtEntries.allFit(shift, length)) {
        const EntryDecoder* entries = odtEntries.all();
        const uint8_t* values = bytes + shift;
        for (std::size_t index = 1; index < odtEntries.count(); ++index) {
            decodeEntry(entries[index], values + entries[index].startByte);
        }
        return;
    }
    const int64_t lastIndex = odtEntries.lastIndex();
    for (int64_t index = 1; index <= lastIndex; ++index) {
        const EntryDecoder* entry = odtEntries.entry(index);
        if (entry == nullptr || !entryFits(*entry, shift, length)) return;
        decodeEntry(*entry, bytes + entry->startByte + shift);
    }
}

}  // namespace

namespace measlink_internal {

EntryDecode decoderFor(uint8_t rawForm, const daq_variable* hostVar) {
    const bool integer = hostVar != nullptr && hostVar->kind == TVX_KIND_INTEGER;
    switch (rawForm) {
#define MEASLINK_DECODER_CASE(form)                   \
    case form:                                        \
        if (hostVar == nullptr) return decodeUnbound; \
        return integer ? decodeAs<form, true> : decodeAs<form, false>;
        MEASLINK_RAW_FORMS(MEASLINK_DECODER_CASE)
#undef MEASLINK_DECODER_CASE
        default:
            return decodeInvalidSize;
    }
}

}  // namespace measlink_internal

double check_bounds(double value, double maximum, double minimum) {
    if (value > maximum) return maximum;
    if (minimum > value) return minimum;
    return value;
}

extern "C" MEASLINK_API bool swap_bytes_endiness(int size, int byteOrder, void* value) noexcept {
    if (value == nullptr || byteOrder != 0 || (size != 2 && size != 4 && size != 8)) return false;
    auto* bytes = static_cast<uint8_t*>(value);
    for (int low = 0, high = size - 1; low < high; ++low, --high)
        std::swap(bytes[low], bytes[high]);
    return true;
}

void measlink::processFrame(const std::vector<uint8_t>& frame, timespec* firstSampleTime) {
    const std::size_t length = frame.size();
    if (length < 2) return;
    const uint8_t* bytes = frame.data();
    const int odt = bytes[0];
    const unsigned daqNumber = bytes[1];
    if (daqNumber >= static_cast<unsigned>(MAX_NUMBER_DAQ_LISTS)) {
        if (frameMessageDue(FrameMessage::InvalidDaqList)) {
            printFrameMessage(
                FrameMessage::InvalidDaqList,
                "Received Invalid buffer or out of range daqNum = " + std::to_string(daqNumber));
        }
        return;
    }
    const xcpDAQList& list = appData.daqList[daqNumber];

    const measlink_internal::DecodePlan* plan =
        measlink_internal::activeDecodePlan.load(std::memory_order_acquire);
    if (plan != nullptr && plan->lists[daqNumber].matches(list)) {
        PlannedEntries planned(plan->lists[daqNumber].odts[static_cast<std::size_t>(odt)]);
        decodeOdt(planned, bytes, length, daqNumber, odt, firstSampleTime);
    } else {
        MapEntries mapped(list, odt);
        decodeOdt(mapped, bytes, length, daqNumber, odt, firstSampleTime);
    }
}
