// Writes an ASAM MDF 4.1 file while a measurement runs: the identification block, the header
// with its start time and a file history entry, then for each group a data group (sorted, no
// record ids) with one channel group, its time master channel and its channels, their names,
// comments, units, identity conversions with the physical range, and a source information block.
//
// Records are kept per group and written as DT blocks (at least every blockBytes, or whenever
// flush() is called), which each group's data list (DL blocks, chained when one is full) names.
// With Limits::compress each block is a DZ block instead (transposed records, deflated with
// zlib), and the data list is headed by an HL block, as MDF 4.1 asks for lists of DZ blocks.
// The file stays readable at every point in between: a DT block is written whole before its
// DL entry names it, the DL block is rewritten whole with its new entry, and the channel
// group's cycle count is updated after that, so a reader finds complete records up to the last
// block written. Until close() the identification block says "UnFinMF "; its unfinalised flags
// name what may be stale at that moment: "cycle counters" only while a data list has named a
// block its cycle count does not count yet, and nothing else, since every block is written whole
// before anything links to it. close() writes the last blocks and marks the file finalised.
//
// Threads: one thread at a time; the writer keeps no lock.
#ifndef MDF4_MDF4_WRITER_H
#define MDF4_MDF4_WRITER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mdf4/record_layout.h"
#include "tools/mdf4/transposed_deflate.h"

namespace mdf4 {

class Writer {
public:
    struct Limits {
        size_t blockBytes = 1 << 20;  // pending records of a group written as one DT block
        // DT blocks named by one DL block before the next is chained; at most kMaxListEntries,
        // so that a DL block fits in one page.
        uint32_t listEntries = kMaxListEntries;
        // Each block written as a DZ block (its records transposed, then deflated) instead of
        // a DT block; the data group's list then starts with an HL block.
        bool compress = false;
    };
    static constexpr uint32_t kMaxListEntries = 253;

    Writer() = default;
    explicit Writer(Limits limits)
        : limits_(limits),
          listEntries_(std::clamp<uint32_t>(limits.listEntries, 1, kMaxListEntries)) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Takes effect with the next open().
    void setLimits(const Limits& limits) {
        limits_ = limits;
        listEntries_ = std::clamp<uint32_t>(limits.listEntries, 1, kMaxListEntries);
    }

    // Creates (or truncates) the file, opened as xcp_master/safe_output_path.h opens every
    // file the tools write, and writes every block but the data; false with error() set when
    // it cannot.
    bool open(const std::string& path, const FileDescription& file);
    // The same into a file the caller opened (an empty regular file); the writer owns `fd` from
    // here on. `path` names it in errors.
    bool open(int fd, const std::string& path, const FileDescription& file);
    bool isOpen() const { return fd_ >= 0; }

    const RecordLayout& layout(size_t group) const { return groups_[group].layout; }
    size_t groups() const { return groups_.size(); }

    // Adds a record of the group's layout; false once a write has failed.
    bool append(size_t group, const Record& record);
    // Whole records of the group's layout, back to back.
    bool appendRecords(size_t group, const uint8_t* records, size_t bytes);
    // Writes every group's pending records as DT blocks.
    bool flush();
    // Flushes, finalises and closes the file; false when any write failed on the way.
    bool close();

    const std::string& error() const { return error_; }
    // Whether a write has failed (error() says which); nothing is written after one.
    bool failed() const { return failed_; }
    uint64_t records(size_t group) const { return groups_[group].cycles; }

private:
    struct Group {
        explicit Group(const RecordLayout& l) : layout(l) {}
        RecordLayout layout;
        uint64_t dataGroup = 0;
        uint64_t channelGroup = 0;
        std::vector<uint8_t> pending;
        uint64_t cycles = 0;            // records in DT blocks that the data list names
        uint64_t dataOffset = 0;        // bytes of records in those DT blocks
        uint64_t list = 0;              // the DL block taking entries; 0 before the first DT block
        std::vector<uint64_t> blocks;   // that DL block's DT blocks
        std::vector<uint64_t> offsets;  // and where their data starts in the group's data
    };

    bool writeAt(uint64_t offset, const void* data, size_t size);
    bool writeIdentification(bool finalised);
    bool writeUnfinishedFlags(uint16_t flags);
    bool writeList(const Group& g, uint64_t at);
    bool flushGroup(Group& g);
    // Writes the group's pending records as one DT or DZ block at end_; its address in `at`.
    bool writeDataBlock(Group& g, uint64_t& at);
    bool fail(const std::string& what);

    Limits limits_;
    uint32_t listEntries_ = kMaxListEntries;
    int fd_ = -1;
    std::string path_;
    std::string programId_;
    uint64_t end_ = 0;  // where the next block goes: the file's end, rounded up to 8
    std::vector<Group> groups_;
    TransposedDeflate deflater_;  // reused by every compressed block
    bool failed_ = false;
    std::string error_;
};

}  // namespace mdf4

#endif
