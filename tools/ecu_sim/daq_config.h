// The slave's dynamic DAQ configuration: DAQ lists, their ODTs and ODT entries, the DAQ pointer,
// each list's mode, and the allocation rules with their XCP error codes.
//
// Allocation runs in the order FREE_DAQ, ALLOC_DAQ, ALLOC_ODT (once per list), ALLOC_ODT_ENTRY
// (once per ODT); a step out of this order is ERR_SEQUENCE, a request beyond the limits below
// ERR_MEMORY_OVERFLOW. FREE_DAQ always succeeds and stops every list first. A list that runs
// cannot be changed (ERR_DAQ_ACTIVE).
//
// Used only by the simulator's service thread.
#ifndef ECUSIM_DAQ_CONFIG_H
#define ECUSIM_DAQ_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/ecu_sim/slave_habits.h"

namespace ecusim {

class MemoryImage;

// nullopt: done; otherwise the XCP error code to answer with.
using MaybeError = std::optional<uint8_t>;

inline constexpr size_t MAX_DAQ_LISTS = 16;
// The PID of a DAQ packet is its ODT number; PIDs from 0xC0 up are responses, events and
// service requests to the master, so a list has at most 0xC0 ODTs.
inline constexpr size_t MAX_ODTS_PER_LIST = 0xC0;
inline constexpr size_t MAX_ODTS_TOTAL = 512;
// DAQ PIDs 0x00 to 0xFB: the ODTs of all lists together with absolute ODT numbers.
inline constexpr size_t MAX_ABSOLUTE_ODTS = 0xFC;
inline constexpr size_t MAX_ENTRIES_TOTAL = 4096;  // an ODT's count is a byte: at most 255
inline constexpr uint8_t MAX_ODT_ENTRY_SIZE = 0xFF;
// Identification field (PID, DAQ list number) in front of every DAQ packet, and the timestamp
// that the first ODT of a time-stamped list carries after it.
inline constexpr size_t DAQ_HEADER_SIZE = 2;
inline constexpr size_t DAQ_TIMESTAMP_SIZE = 4;

struct OdtEntry {
    uint32_t address = 0;
    uint8_t extension = 0;
    uint8_t size = 0;  // 0 until WRITE_DAQ has set the entry
};

struct Odt {
    std::vector<OdtEntry> entries;
    bool entriesAllocated = false;
    size_t payloadSize() const;
};

struct DaqList {
    std::vector<Odt> odts;
    bool predefined = false;              // one of the MIN_DAQ lists: no ODTs, never configured
    size_t headerSize = DAQ_HEADER_SIZE;  // the identification field
    size_t timestampSize = DAQ_TIMESTAMP_SIZE;  // in the first ODT of a time-stamped list
    bool odtsAllocated = false;
    bool modeSet = false;
    uint8_t mode = 0;
    uint16_t eventChannel = 0;
    uint8_t prescaler = 1;
    uint8_t priority = 0;
    bool selected = false;
    bool running = false;
    uint64_t eventCycles = 0;  // cycles of its event since it was started, for the prescaler
    // The signals (bits as signalsOverlapping) that its entries read, set when it starts; its
    // entries cannot change while it runs.
    uint32_t signalMask = 0;

    bool timestamped() const;
    // Length of the DAQ packet of ODT `odt`: identification field, timestamp, entries.
    size_t packetSize(size_t odt) const;
};

class DaqConfig {
public:
    // The slave's habits that change the DAQ packets or the rules; before the first command.
    void setHabits(const SlaveHabits& habits);
    const SlaveHabits& habits() const { return habits_; }
    // The PID of the first ODT of `list`: its absolute ODT number with absolute identification
    // (counted from 0, or so that the last allocated ODT is 0xFB), else 0.
    uint8_t firstPid(uint16_t list) const;

    MaybeError freeDaq();
    MaybeError allocDaq(uint16_t count);
    MaybeError allocOdt(uint16_t list, uint8_t count);
    MaybeError allocOdtEntry(uint16_t list, uint8_t odt, uint8_t count);
    MaybeError setDaqPtr(uint16_t list, uint8_t odt, uint8_t entry);
    // Sets the entry under the DAQ pointer and moves the pointer to the next entry.
    MaybeError writeDaq(uint8_t bitOffset, uint8_t size, uint8_t extension, uint32_t address,
                        const MemoryImage& memory, size_t maxDto);
    // `fixedEventOf` gives the one event that may sample an entry's address, or -1 for any.
    MaybeError setDaqListMode(uint8_t mode, uint16_t list, uint16_t eventChannel, uint8_t prescaler,
                              uint8_t priority, size_t eventChannelCount,
                              const std::function<int(uint32_t)>& fixedEventOf = {});
    MaybeError startStopDaqList(uint8_t mode, uint16_t list, size_t maxDto);
    MaybeError startStopSynch(uint8_t mode, size_t maxDto);

    bool anyRunning() const;
    const std::vector<DaqList>& lists() const { return lists_; }
    std::vector<DaqList>& lists() { return lists_; }
    // Raised whenever a list starts or stops.
    uint64_t runGeneration() const { return runGeneration_; }

private:
    enum class Stage { Free, DaqAllocated, OdtAllocated, EntriesAllocated };
    struct DaqPointer {
        uint16_t list;
        uint8_t odt;
        size_t entry;
    };

    MaybeError startable(const DaqList& list, size_t maxDto) const;
    void setRunning(DaqList& list, bool running);

    // The predefined lists alone, as they are after CONNECT and FREE_DAQ.
    void keepPredefinedOnly();

    SlaveHabits habits_;
    std::vector<DaqList> lists_;
    Stage stage_ = Stage::Free;
    size_t odtsTotal_ = 0;
    size_t entriesTotal_ = 0;
    std::optional<DaqPointer> pointer_;
    uint64_t runGeneration_ = 0;
};

}  // namespace ecusim

#endif
