// Packing a DAQ list's signals into ODTs that fit the slave's MAX_DTO.
//
// A DAQ packet is the identification field (PID and DAQ list number as the slave lays them out)
// + [timestamp] + the entries' bytes back to back; only the list's first ODT carries the
// timestamp. So with the decoder's layout the first ODT of a time-stamped list holds
// MAX_DTO - 2 - 4 bytes of entries and every other ODT MAX_DTO - 2.
// Signals keep their order: each goes into the current ODT while it fits, else opens the next
// one, so an ODT's entries and the lists' signals read in the same order.
#ifndef XCP_MASTER_ODT_PACKING_H
#define XCP_MASTER_ODT_PACKING_H

#include <stdexcept>
#include <string>
#include <vector>

namespace xcptask {

inline constexpr int kDaqHeaderBytes = 2;     // PID and DAQ list number (BYTE)
inline constexpr int kTimestampBytes = 4;     // the decoder reads a 32-bit timestamp
inline constexpr int kMaxOdtsPerList = 0xC0;  // PIDs 0x00 to 0xBF; 0xC0 and up are not DAQ

struct PackingLimits {
    int maxDto = 0;
    bool timestamped = true;
    int headerBytes = kDaqHeaderBytes;     // the slave's identification field: 1 to 4 bytes
    int timestampBytes = kTimestampBytes;  // the slave's timestamp: 1, 2 or 4 bytes
    int maxEntriesPerOdt = 255;            // ALLOC_ODT_ENTRY counts in a byte
    int maxOdts = kMaxOdtsPerList;
    int maxEntrySize = 255;    // MAX_ODT_ENTRY_SIZE_DAQ
    int entryGranularity = 1;  // GRANULARITY_ODT_ENTRY_SIZE_DAQ
};

struct PackedOdt {
    std::vector<int> signals;  // indexes into the sizes given to packOdts, in entry order
    int bytes = 0;             // the entries' bytes
};

class PackingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Packs signals of the given sizes (bytes). `names` name them in errors. Throws PackingError when
// a signal fits no ODT, breaks the slave's entry size rules, or the list needs too many ODTs.
std::vector<PackedOdt> packOdts(const std::vector<int>& sizes,
                                const std::vector<std::string>& names, const PackingLimits& limits);

// Bytes of entries that ODT `odt` of a list can hold.
int odtCapacity(const PackingLimits& limits, int odt);

}  // namespace xcptask

#endif
