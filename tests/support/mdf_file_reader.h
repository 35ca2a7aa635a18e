// A reader of ASAM MDF 4.1 files for the tests, written from the standard's block tables and
// independent of the writer: it starts at the identification block, follows every link, checks
// each block's id, length and link count against what the standard lays down for that block,
// that it is 8-byte aligned and lies inside the file, and decodes the records of sorted data
// groups (data in one DT block or in DT blocks named by chained DL blocks; compressed DZ blocks
// in a list headed by an HL block). It honours the
// identification block's unfinalised flags: a cycle count must equal the records the data holds
// unless the flags say it is stale; flags for steps it cannot recover are refused. Anything it
// does not accept throws MdfFormatError naming the block's offset.
#ifndef TESTS_SUPPORT_MDF_FILE_READER_H
#define TESTS_SUPPORT_MDF_FILE_READER_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mdfread {

class MdfFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Channel {
    std::string name;
    std::string unit;  // from cn_md_unit, or else the conversion's cc_md_unit
    std::string comment;
    uint8_t channelType = 0;  // 0 fixed length, 2 master
    uint8_t syncType = 0;     // 1 time
    uint8_t dataType = 0;     // 0/1 unsigned LE/BE, 2/3 signed LE/BE, 4/5 real LE/BE
    uint32_t byteOffset = 0;
    uint32_t bitCount = 0;
    bool hasLimits = false;
    double limitMin = 0;
    double limitMax = 0;
    bool hasConversion = false;
    uint8_t conversionType = 0;
    bool conversionHasRange = false;
    double rangeMin = 0;
    double rangeMax = 0;
    std::vector<double> conversionValues;      // cc_val
    std::vector<std::string> conversionTexts;  // value/range to text: a text per entry
    std::string conversionDefaultText;         // and the default's (empty when none)
    std::string conversionFormula;             // algebraic
    // One per record; empty where the invalidation bit says the record holds no value. `values`
    // are physical where the conversion is numeric and this reader computes it (identity,
    // linear, rational, tables with and without interpolation), else the stored values as
    // `raws` has them; `texts` holds a value-to-text or range-to-text conversion's text.
    std::vector<std::optional<double>> values;
    std::vector<std::optional<double>> raws;
    std::vector<std::string> texts;
};

struct Group {
    std::string acquisitionName;
    std::string comment;
    std::string sourceName;
    std::string sourcePath;
    uint8_t sourceType = 0;
    uint8_t sourceBusType = 0;
    uint64_t cycleCount = 0;  // cg_cycle_count as written
    uint64_t records = 0;     // records found in the data blocks the data list names
    size_t dataBlocks = 0;    // DT or DZ blocks
    size_t dataLists = 0;
    size_t compressedBlocks = 0;    // of them DZ
    size_t headerLists = 0;         // HL blocks heading a list of DZ blocks
    std::vector<Channel> channels;  // in the order of the CN chain
};

struct File {
    std::string fileId;  // "MDF     " or "UnFinMF "
    std::string version;
    std::string program;
    uint16_t versionNumber = 0;
    uint16_t unfinishedFlags = 0;
    uint64_t startTimeNs = 0;
    int16_t timeZoneMinutes = 0;        // hd_tz_offset_min
    int16_t daylightSavingMinutes = 0;  // hd_dst_offset_min
    uint8_t timeFlags = 0;              // bit 0 local time, bit 1 the offsets are valid
    std::string historyComment;         // the first FH block's MD text
    std::string comment;
    std::vector<Group> groups;
};

File readFile(const std::string& path);

}  // namespace mdfread

#endif
