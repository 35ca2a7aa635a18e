// Habits of XCP slaves that this simulator does not have by default, for testing a master
// against them: each can be switched on alone or with the others (see README.md, "Habits of
// other slaves").
//
//   padToFour         every message is padded to a multiple of 4 bytes; LEN counts the fill
//   freeRunningClock  the ECU clock runs on from the simulator's start instead of restarting at
//                     a DAQ start, so the first timestamp is wherever the clock happens to be
//   maxDaqAllocated   GET_DAQ_PROCESSOR_INFO's MAX_DAQ is the number of lists allocated so far
//   idField           the identification field of the DAQ packets (DAQ_KEY_BYTE bits 6-7)
//   topAbsolutePids   with absolute ODT numbers, the ODTs take the highest DAQ PIDs, the last
//                     one 0xFB, instead of counting from 0
//   timestampBytes    1, 2 or 4 bytes of timestamp, in the ECU's byte order
//   timestampUnit     0 = 1 ns, 1 = 10 ns, ... 9 = 1 s (TIMESTAMP_MODE bits 4-7)
//   timestampTicks    units per tick (TIMESTAMP_TICKS)
//   minDaq            predefined DAQ lists 0 to minDaq - 1 (without ODTs); the dynamic ones
//                     are numbered from minDaq on
//   refuseStartMode   START_STOP_DAQ_LIST mode 1 (start) is refused with ERR_MODE_NOT_VALID;
//                     only select and START_STOP_SYNCH start lists
//   strictListMode    SET_DAQ_LIST_MODE without the timestamp bit is refused with
//                     ERR_MODE_NOT_VALID, a prescaler above 1 with ERR_OUT_OF_RANGE
//   fixedEventList    each MEASUREMENT of the A2L file names the one event that may sample it
//                     (FIXED_EVENT_LIST), and SET_DAQ_LIST_MODE on another event of a list that
//                     holds it is refused with ERR_DAQ_CONFIG
//   holdMs            DAQ messages are held until a datagram is full or this many milliseconds
//                     have passed since the last send or the start of DAQ from idle (0: they
//                     leave as they fall due)
//   daqClockAnswer    what GET_DAQ_CLOCK answers: the clock in the timestamps' ticks (default),
//                     its bytes in the other order, random values, or microseconds whatever
//                     the timestamps' unit (slaves seen to do each)
#ifndef ECUSIM_SLAVE_HABITS_H
#define ECUSIM_SLAVE_HABITS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ecusim {

enum class IdField : uint8_t {
    AbsoluteOdt = 0,
    RelativeOdtByte = 1,
    RelativeOdtWord = 2,
    RelativeOdtWordAligned = 3,
};

enum class DaqClockAnswer : uint8_t {
    Ticks = 0,
    ByteSwapped = 1,
    Random = 2,
    Microseconds = 3,
};

struct SlaveHabits {
    bool padToFour = false;
    bool freeRunningClock = false;
    bool maxDaqAllocated = false;
    IdField idField = IdField::RelativeOdtByte;
    bool topAbsolutePids = false;
    uint8_t timestampBytes = 4;
    uint8_t timestampUnit = 0;
    uint16_t timestampTicks = 1;
    uint8_t minDaq = 0;
    bool refuseStartMode = false;
    bool strictListMode = false;
    bool fixedEventList = false;
    uint32_t holdMs = 0;
    DaqClockAnswer daqClockAnswer = DaqClockAnswer::Ticks;

    // Bytes of the identification field: 1, 2, 3 or 4.
    size_t headerBytes() const;
    // Nanoseconds per timestamp tick.
    uint64_t tickNs() const;
    // The timestamp of ECU time t: whole ticks, cut to timestampBytes.
    uint32_t timestampOf(uint64_t t) const;
    // A DAQ message's length with its fill.
    size_t paddedSize(size_t size) const { return padToFour ? (size + 3) / 4 * 4 : size; }
};

// The event that the A2L file's FIXED_EVENT_LIST ties a signal to: the event of the default
// spec file list that measures it (the first list on event_bench with --spec-bench-list).
uint16_t fixedEventOfSignal(std::string_view signal, bool specBenchList);
// The same for the signal at `address` (any of its bytes); -1 outside the signals.
int fixedEventAt(uint32_t address, bool specBenchList);

// "absolute", "byte", "word", "word-aligned".
std::optional<IdField> parseIdField(std::string_view text);
// The A2L keyword: IDENTIFICATION_FIELD_TYPE_ABSOLUTE, ..._RELATIVE_BYTE, ..._RELATIVE_WORD,
// ..._RELATIVE_WORD_ALIGNED.
std::string_view idFieldA2lKeyword(IdField field);
// "ticks", "swapped", "random", "us".
std::optional<DaqClockAnswer> parseDaqClockAnswer(std::string_view text);
// "1ns", "10ns", "100ns", "1us", ... "1s" to a unit code 0 to 9.
std::optional<uint8_t> parseTimestampUnit(std::string_view text);

}  // namespace ecusim

#endif
