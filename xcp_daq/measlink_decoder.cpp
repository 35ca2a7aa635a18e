// The DAQ packet decoder: one frame (PID, DAQ list number, optional 32-bit timestamp, the values
// of the ODT's entries) into writes of physical values to host variables.
//
// What it accepts: a frame whose DAQ list number is 0 to 3 and whose ODT has its entries 0 to
// n - 1 registered. It reads only inside the frame: a frame of fewer than 2 bytes, or whose
// entry 0 (with the timestamp) does not fit, is dropped; the walk ends at the first entry that is
// missing or would reach past the end. An entry of an unknown size is reported and skipped; an
// entry without a bound variable is skipped silently. Nothing is printed on the normal path.
#include <bit>
#include <climits>
#include <iostream>

#include "xcp_daq/measlink_internal.h"

namespace {

using measlink_internal::DAQ_MODE_TIMESTAMP;

bool isDecodableSize(int size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// The raw value's bits as they stand in the packet, first byte least significant. Written byte
// by byte so that it holds on any host; compilers turn each case into one load.
uint64_t loadLittleEndian(const uint8_t* p, int size) {
    uint64_t bits = 0;
    switch (size) {
        case 8:
            bits |= static_cast<uint64_t>(p[7]) << 56 | static_cast<uint64_t>(p[6]) << 48 |
                    static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[4]) << 32;
            [[fallthrough]];
        case 4: bits |= static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[2]) << 16;
            [[fallthrough]];
        case 2: bits |= static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
        default: bits |= p[0];
    }
    return bits;
}

// byteOrder 0: the packet carries the value most significant byte first, at every size.
uint64_t reverseBytes(uint64_t bits, int size) {
    switch (size) {
        case 2: return __builtin_bswap16(static_cast<uint16_t>(bits));
        case 4: return __builtin_bswap32(static_cast<uint32_t>(bits));
        case 8: return __builtin_bswap64(bits);
        default: return bits;
    }
}

// The raw bits read as the entry's data type. A type that does not fit the size (possible only
// when the tables are filled by hand; setMeasurementType refuses it) is read as unsigned.
double interpret(uint64_t bits, int size, measurementDataType type) {
    switch (type) {
        case MEASUREMENT_SIGNED: {
            const int unused = 64 - 8 * size;
            // Shift the sign bit to the top, then back down arithmetically.
            return static_cast<double>(static_cast<int64_t>(bits << unused) >> unused);
        }
        case MEASUREMENT_FLOAT32:
            if (size == 4) return std::bit_cast<float>(static_cast<uint32_t>(bits));
            break;
        case MEASUREMENT_FLOAT64:
            if (size == 8) return std::bit_cast<double>(bits);
            break;
        default: break;
    }
    return static_cast<double>(bits);
}

// Truncation toward zero, saturating at the 32-bit limits; NaN gives 0.
int32_t toInt32Saturated(double value) {
    if (value != value) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Whether every byte that the entry's value occupies, shifted by the timestamp, lies inside the
// frame. Both the registered end byte and the bytes actually read are tested, so a hand-filled
// entry whose endByte disagrees with its size cannot lead outside the frame.
bool entryFits(const odt_table_entry& entry, int64_t shift, std::size_t length) {
    const int64_t start = static_cast<int64_t>(entry.startByte) + shift;
    const int64_t end = static_cast<int64_t>(entry.endByte) + shift;
    const auto frameLength = static_cast<int64_t>(length);
    if (start < 0 || end >= frameLength) return false;
    return !isDecodableSize(entry.size) || start + entry.size <= frameLength;
}

void decodeEntry(const odt_table_entry& entry, const uint8_t* value) {
    if (!isDecodableSize(entry.size)) {
        std::cout << " Invalid odt entry size " << entry.size << std::endl;
        return;
    }
    daq_variable* variable = entry.hostVar;
    if (variable == nullptr) return;

    uint64_t bits = loadLittleEndian(value, entry.size);
    if (entry.byteOrder == 0) bits = reverseBytes(bits, entry.size);
    const double raw = interpret(bits, entry.size, entry.dataType);
    const double physical = check_bounds(raw * entry.factor + entry.offset, entry.maximum,
                                         entry.minimum);
    if (variable->kind == TVX_KIND_INTEGER) {
        set_daq_integer(variable, toInt32Saturated(physical), &CorrectedSampleTime);
    } else {
        set_daq_real(variable, &CorrectedSampleTime, physical);
    }
}

}  // namespace

double check_bounds(double value, double maximum, double minimum) {
    if (value > maximum) return maximum;
    if (minimum > value) return minimum;
    return value;
}

extern "C" MEASLINK_API bool swap_bytes_endiness(int size, int byteOrder, void* value) {
    if (value == nullptr || byteOrder != 0 || (size != 2 && size != 4 && size != 8)) return false;
    auto* bytes = static_cast<uint8_t*>(value);
    uint64_t bits = loadLittleEndian(bytes, size);
    bits = reverseBytes(bits, size);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return true;
}

void measlink::processFrame(const std::vector<uint8_t>& frame, timespec* firstSampleTime) {
    const std::size_t length = frame.size();
    if (length < 2) return;
    const uint8_t* bytes = frame.data();
    const int odt = bytes[0];
    const unsigned daqNumber = bytes[1];
    if (daqNumber >= static_cast<unsigned>(MAX_NUMBER_DAQ_LISTS)) {
        std::cout << "Received Invalid buffer or out of range daqNum = " << daqNumber
                  << std::endl;
        return;
    }
    const xcpDAQList& list = appData.daqList[daqNumber];

    // The ODT's last entry decides, with entry 0's mode, whether the frame is time-stamped.
    const auto info = list.odtInfo.find(odt);
    const int64_t lastIndex =
        (info == list.odtInfo.end() ? 0 : static_cast<int64_t>(info->second.entryCount)) - 1;
    auto last = list.odtEntries.end();
    if (lastIndex >= 0 && lastIndex <= INT_MAX) {
        last = list.odtEntries.find({odt, static_cast<int>(lastIndex)});
    }
    if (last == list.odtEntries.end() || last->second == nullptr) {
        std::cout << "buffer.size = " << length << " Unable daqNum= " << daqNumber
                  << " OdtEntryIndex= " << odt << " to find entry in using odt " << odt << " "
                  << lastIndex << std::endl;
        return;
    }

    auto current = list.odtEntries.find({odt, 0});
    if (current == list.odtEntries.end() || current->second == nullptr) return;
    const odt_table_entry& first = *current->second;

    int64_t shift = 0;
    const bool timeStamped = (first.mode & DAQ_MODE_TIMESTAMP) != 0 &&
                             static_cast<int64_t>(last->second->endByte) + 4 ==
                                 static_cast<int64_t>(length) - 1;
    if (timeStamped) shift = 4;
    // The timestamp sits in the 4 bytes before entry 0's shifted value, so entry 0 fitting
    // means the timestamp fits too.
    if (!entryFits(first, shift, length)) return;
    if (timeStamped) {
        TimeValue_nsec = static_cast<uint32_t>(loadLittleEndian(bytes + first.startByte, 4));
        calculate_rollover(TimeValue_nsec, &LastTimeValue_nsec, &CorrectedSampleTime,
                           firstSampleTime);
    }
    decodeEntry(first, bytes + first.startByte + shift);

    // The position map is ordered by (ODT, entry), so entry e + 1, when registered, is the next
    // element after entry e: walking the iterator gives the same entries as a look-up per entry.
    for (int64_t index = 1; index <= lastIndex; ++index) {
        ++current;
        if (current == list.odtEntries.end() || current->first.first != odt ||
            current->first.second != index || current->second == nullptr) {
            return;
        }
        const odt_table_entry& entry = *current->second;
        if (!entryFits(entry, shift, length)) return;
        decodeEntry(entry, bytes + entry.startByte + shift);
    }
}
