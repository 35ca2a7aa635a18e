// The decode plan: the ODT tables gathered, once, into arrays indexed by DAQ list and PID, so that
// the decoder reaches an ODT's entries without a map look-up per frame and per entry.
//
// The plan is a snapshot. enableDAQProcessing builds it from the tables (which must be complete
// by then) and publishes it; disableDAQProcessing withdraws it. While no plan is published (for
// example when processFrame is called without processing enabled) the decoder reads the maps.
// The decoder also falls back to the maps for a DAQ list whose map sizes differ from those the
// plan was built from, so an entry added or removed behind the plan's back is never missed. What
// it cannot notice is an entry changed in place, or a pointer replaced under the same key, while
// processing is enabled; the tables must not change then anyway.
#ifndef MEASLINK_DECODE_PLAN_H
#define MEASLINK_DECODE_PLAN_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xcp_daq/measlink.h"

namespace measlink_internal {

// How an entry's raw bytes become a number, folded into one code so that the decoder picks the
// reading with a single dispatch: bits 3-4 the size (1 << code bytes), bit 2 set when the bytes
// are reversed (byteOrder 0, sizes above 1), bits 0-1 the reading (RAW_UNSIGNED, RAW_SIGNED,
// RAW_FLOAT: binary32 at 4 bytes, binary64 at 8). RAW_FORM_INVALID: a size the decoder refuses.
enum : uint8_t { RAW_UNSIGNED = 0, RAW_SIGNED = 1, RAW_FLOAT = 2 };
inline constexpr uint8_t RAW_FORM_INVALID = 0xFF;
uint8_t rawFormOf(int32_t size, int32_t byteOrder, measurementDataType type);

struct EntryDecoder;
// Reads one entry's value at `value`, scales and clamps it and writes it to the entry's host
// variable: one function per raw form and kind of variable, chosen when the entry is described,
// so that decoding a value takes one indirect call and no tests of the form or the variable.
using EntryDecode = void (*)(const EntryDecoder& entry, const uint8_t* value);
// The decoder for an entry of `rawForm` bound to `hostVar` (null: the value is skipped; an
// invalid form: the entry is reported). Defined beside the decoder.
EntryDecode decoderFor(uint8_t rawForm, const daq_variable* hostVar);

// The fields of one odt_table_entry that decoding uses, side by side.
struct EntryDecoder {
    int32_t startByte;
    int32_t endByte;
    int32_t size;
    uint8_t rawForm;
    uint8_t mode;
    double factor;
    double offset;
    double minimum;
    double maximum;
    daq_variable* hostVar;
    // Frame length that the value needs without timestamp: one past the further of endByte and
    // the last byte that a value of `size` bytes occupies.
    int64_t bytesNeeded;
    EntryDecode decode;

    bool operator==(const EntryDecoder&) const = default;
};

EntryDecoder describeEntry(const odt_table_entry& entry);

// One ODT of one DAQ list as the decoder walks it.
struct OdtDecodePlan {
    int64_t lastIndex = -1;   // entryCount - 1 of the ODT's summary; -1 without one
    bool lastFound = false;   // whether entry lastIndex is registered
    int32_t lastEndByte = 0;  // its endByte, for the timestamp test
    // Entries 0, 1, ... up to lastIndex, ending before the first one that is not registered.
    std::vector<EntryDecoder> entries;
    // Over those entries: the lowest startByte and the highest bytesNeeded. A frame in which
    // both, shifted by its timestamp, lie inside fits every entry, and is decoded without a
    // test per entry.
    int64_t lowestStart = 0;
    int64_t highestNeeded = 0;

    bool operator==(const OdtDecodePlan&) const = default;
};

// One PID's plan per possible PID byte.
inline constexpr std::size_t PID_COUNT = 256;

struct DecodePlan {
    struct List {
        // Sizes of the list's maps when the plan was built.
        std::size_t odtInfoSize = 0;
        std::size_t odtEntriesSize = 0;
        std::size_t entriesByNameSize = 0;
        std::array<OdtDecodePlan, PID_COUNT> odts;

        bool operator==(const List&) const = default;
        bool matches(const xcpDAQList& list) const {
            return list.odtInfo.size() == odtInfoSize && list.odtEntries.size() == odtEntriesSize &&
                   list.entriesByName.size() == entriesByNameSize;
        }
    };
    std::array<List, MAX_NUMBER_DAQ_LISTS> lists;

    bool operator==(const DecodePlan&) const = default;
};

// The published plan, or null. Written by the control thread (publishDecodePlan,
// withdrawDecodePlan); read by the decoder once per frame. release/acquire: the plan's contents
// are complete before the pointer is seen. A withdrawn plan stays allocated until the library is
// unloaded, so a frame still being decoded with it when it is withdrawn never reads freed memory;
// an unchanged configuration reuses the plan built before, so repeated enabling does not pile up
// copies.
extern std::atomic<const DecodePlan*> activeDecodePlan;

// Builds the plan from appData's tables (under XCPDAQAppData_mutex) and publishes it.
void publishDecodePlan();
// Withdraws the plan; the decoder reads the maps from the next frame on.
void withdrawDecodePlan();

}  // namespace measlink_internal

#endif
