#include "tools/mdf4/mdf4_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "tools/mdf4/block_image.h"
#include "xcp_master/safe_output_path.h"

namespace mdf4 {
namespace {

// Link positions within the blocks, and the fields patched after the blocks are written.
constexpr size_t kHdFirstDataGroup = 0;
constexpr size_t kHdFirstFileHistory = 1;
constexpr size_t kHdComment = 5;
constexpr size_t kFhComment = 1;
constexpr size_t kDgNext = 0;
constexpr size_t kDgFirstChannelGroup = 1;
constexpr size_t kCgFirstChannel = 1;
constexpr size_t kCgAcquisitionName = 2;
constexpr size_t kCgAcquisitionSource = 3;
constexpr size_t kCgComment = 5;
constexpr size_t kCnNext = 0;
constexpr size_t kCnName = 2;
constexpr size_t kCnConversion = 4;
constexpr size_t kCnUnit = 6;
constexpr size_t kCnComment = 7;
constexpr size_t kCcUnit = 1;
constexpr size_t kCcFirstRef = 4;  // after name, unit, comment and the inverse
constexpr size_t kSiName = 0;
constexpr size_t kSiPath = 1;
constexpr size_t kSiComment = 2;
// dg_data: the third link of the DG block.
constexpr uint64_t kDgDataField = kHeaderBytes + 2 * uint64_t{8};
// cg_cycle_count: after the CG block's six links and its record id.
constexpr uint64_t kCgCycleCountField = kHeaderBytes + 6 * uint64_t{8} + 8;

// The identification block's flag for a file still being written whose channel groups' cycle
// counts may lag behind their data lists. It is set only while a data list is being extended
// (between the DL block naming a new DT block and the cycle count that counts it): the DL blocks
// themselves are always whole, so the flag for a stale last DL block is never set, and a reader
// that recovers unfinalised files reads every DT block the lists name.
constexpr uint16_t kUnfinishedCycleCounters = 1u << 0;
constexpr uint64_t kIdUnfinishedFlagsField = 60;
// A DL block lies within one page, so that rewriting it with a new entry is one write that a
// kill cannot leave half done.
constexpr uint64_t kPageBytes = 4096;

// DZ blocks: zip type "transposition + deflate" (transposed_deflate.h).
constexpr uint8_t kZipTransposedDeflate = 1;

// hd_time_flags: tz_offset_min and dst_offset_min hold the local time's offsets.
constexpr uint8_t kTimeOffsetsValid = 1u << 1;

// Channel types, data types and flags of the CN block.
constexpr uint8_t kChannelFixedLength = 0;
constexpr uint8_t kChannelMaster = 2;
constexpr uint8_t kSyncNone = 0;
constexpr uint8_t kSyncTime = 1;
constexpr uint8_t kUnsignedLittleEndian = 0;
constexpr uint8_t kSignedLittleEndian = 2;
constexpr uint8_t kRealLittleEndian = 4;
constexpr uint32_t kChannelInvalidationBitValid = 1u << 1;
constexpr uint32_t kChannelLimitRangeValid = 1u << 4;
// Conversion: 1:1, with a valid physical range.
constexpr uint8_t kConversionIdentity = 0;
constexpr uint16_t kConversionPhysicalRangeValid = 1u << 1;
// Source: an ECU, reached over Ethernet.
constexpr uint8_t kSourceEcu = 1;
constexpr uint8_t kBusEthernet = 7;

std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Builds the metadata blocks; text blocks of equal content are written once.
class Layout {
public:
    explicit Layout(BlockImage& image) : image_(image) {}

    uint64_t text(const std::string& s) {
        if (s.empty()) return 0;
        const auto found = texts_.find(s);
        if (found != texts_.end()) return found->second;
        const uint64_t at = image_.add("TX", 0, BlockData().text(s));
        texts_.emplace(s, at);
        return at;
    }
    uint64_t xml(const std::string& s) { return image_.add("MD", 0, BlockData().text(s)); }

    uint64_t channel(const ChannelDescription& c, uint32_t byteOffset, uint32_t invalidBit) {
        uint8_t dataType = kRealLittleEndian;
        uint32_t bits = 64;
        if (c.type == ValueType::Int32) {
            dataType = kSignedLittleEndian;
            bits = 32;
        } else if (c.type == ValueType::Raw) {
            const uint8_t base = c.raw.kind == RawEncoding::Kind::Unsigned ? kUnsignedLittleEndian
                                 : c.raw.kind == RawEncoding::Kind::Signed ? kSignedLittleEndian
                                                                           : kRealLittleEndian;
            dataType = static_cast<uint8_t>(base + (c.raw.bigEndian ? 1 : 0));
            bits = c.raw.bitCount != 0 ? c.raw.bitCount : 8u * c.raw.bytes;
        }
        uint32_t flags = kChannelInvalidationBitValid;
        if (c.hasLimits) flags |= kChannelLimitRangeValid;
        BlockData data;
        data.u8(kChannelFixedLength)
            .u8(kSyncNone)
            .u8(dataType)
            .u8(0)
            .u32(byteOffset)
            .u32(bits)
            .u32(flags)
            .u32(invalidBit)
            .u8(0)
            .u8(0)
            .u16(0)
            .f64(0)
            .f64(0)
            .f64(c.hasLimits ? c.minimum : 0)
            .f64(c.hasLimits ? c.maximum : 0)
            .f64(0)
            .f64(0);
        const uint64_t cn = image_.add("CN", 8, data);
        image_.setLink(cn, kCnName, text(c.name));
        image_.setLink(cn, kCnUnit, text(c.unit));
        image_.setLink(cn, kCnComment, text(c.comment));
        image_.setLink(cn, kCnConversion,
                       conversion(c.type == ValueType::Raw ? c.conversion : Conversion{}, c));
        return cn;
    }

    // A CC block: its type, the physical range where the limits are known, its parameters and,
    // for the text conversions, a TX block per text and the default's last.
    uint64_t conversion(const Conversion& conv, const ChannelDescription& c) {
        std::vector<double> values = conv.values;
        std::vector<uint64_t> refs;
        uint8_t type = kConversionIdentity;
        switch (conv.kind) {
            case Conversion::Kind::Identity:
                values.clear();
                break;
            case Conversion::Kind::Linear:
                type = 1;
                break;
            case Conversion::Kind::Rational:
                type = 2;
                break;
            case Conversion::Kind::Algebraic:
                type = 3;
                values.clear();
                refs.push_back(text(conv.formula));
                break;
            case Conversion::Kind::TableInterpolated:
                type = 4;
                break;
            case Conversion::Kind::Table:
                type = 5;
                break;
            case Conversion::Kind::ValueToText:
            case Conversion::Kind::RangeToText:
                type = conv.kind == Conversion::Kind::ValueToText ? 7 : 8;
                for (const std::string& t : conv.texts) refs.push_back(textOrEmpty(t));
                refs.push_back(conv.defaultText.empty() ? 0 : textOrEmpty(conv.defaultText));
                break;
        }
        BlockData data;
        data.u8(type)
            .u8(0)
            .u16(c.hasLimits ? kConversionPhysicalRangeValid : 0)
            .u16(static_cast<uint16_t>(refs.size()))
            .u16(static_cast<uint16_t>(values.size()))
            .f64(c.hasLimits ? c.minimum : 0)
            .f64(c.hasLimits ? c.maximum : 0);
        for (double v : values) data.f64(v);
        const uint64_t cc = image_.add("CC", 4 + refs.size(), data);
        image_.setLink(cc, kCcUnit, text(c.unit));
        for (size_t i = 0; i < refs.size(); ++i) image_.setLink(cc, kCcFirstRef + i, refs[i]);
        return cc;
    }

    // A text conversion's entry may be an empty text, which still needs its TX block.
    uint64_t textOrEmpty(const std::string& s) {
        if (!s.empty()) return text(s);
        if (emptyText_ == 0) emptyText_ = image_.add("TX", 0, BlockData().text(""));
        return emptyText_;
    }

    uint64_t timeChannel() {
        BlockData data;
        data.u8(kChannelMaster)
            .u8(kSyncTime)
            .u8(kRealLittleEndian)
            .u8(0)
            .u32(0)
            .u32(64)
            .u32(0)
            .u32(0)
            .u8(0)
            .u8(0)
            .u16(0)
            .zeros(6 * size_t{8});
        const uint64_t cn = image_.add("CN", 8, data);
        image_.setLink(cn, kCnName, text("time"));
        image_.setLink(cn, kCnUnit, text("s"));
        image_.setLink(cn, kCnComment, text("seconds since the measurement's start time"));
        return cn;
    }

    uint64_t source(const SourceDescription& s) {
        BlockData data;
        data.u8(kSourceEcu).u8(kBusEthernet).u8(0).zeros(5);
        const uint64_t si = image_.add("SI", 3, data);
        image_.setLink(si, kSiName, text(s.name));
        image_.setLink(si, kSiPath, text(s.path));
        image_.setLink(si, kSiComment, text(s.comment));
        return si;
    }

private:
    BlockImage& image_;
    uint64_t emptyText_ = 0;
    std::map<std::string, uint64_t> texts_;
};

int64_t wallClockNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

Writer::~Writer() { close(); }

bool Writer::fail(const std::string& what) {
    if (!failed_) error_ = what + " " + path_ + ": " + std::strerror(errno);
    failed_ = true;
    return false;
}

bool Writer::writeAt(uint64_t offset, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return fail("cannot write");
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool Writer::writeUnfinishedFlags(uint16_t flags) {
    const uint8_t field[2] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
    return writeAt(kIdUnfinishedFlagsField, field, sizeof field);
}

bool Writer::writeIdentification(bool finalised) {
    uint8_t id[64] = {};
    std::memcpy(id, finalised ? "MDF     " : "UnFinMF ", 8);
    std::memcpy(id + 8, "4.10    ", 8);
    std::memset(id + 16, ' ', 8);
    std::memcpy(id + 16, programId_.data(), std::min<size_t>(programId_.size(), 8));
    const uint16_t version = 410;
    id[28] = static_cast<uint8_t>(version);
    id[29] = static_cast<uint8_t>(version >> 8);
    // id_unfin_flags stay 0: right after open() no data list or cycle count lags behind.
    return writeAt(0, id, sizeof id);
}

bool Writer::open(const std::string& path, const FileDescription& file) {
    xcptask::OutputRefusal refusal;
    const int fd = xcptask::openOutputFile(path, {}, refusal);
    if (fd < 0) {
        close();
        path_ = path;
        failed_ = true;
        error_ = refusal.after("cannot create");
        return false;
    }
    return open(fd, path, file);
}

bool Writer::open(int fd, const std::string& path, const FileDescription& file) {
    close();
    path_ = path;
    failed_ = false;
    error_.clear();
    groups_.clear();
    programId_ = file.programId;
    fd_ = fd;

    BlockImage image(64);  // after the identification block
    Layout layout(image);
    BlockData header;
    header.u64(static_cast<uint64_t>(file.startTimeNs))
        .i16(file.hasTimeOffsets ? file.timeZoneMinutes : int16_t{0})
        .i16(file.hasTimeOffsets ? file.daylightSavingMinutes : int16_t{0})
        // time flags: the start time is UTC; bit 1, the offsets to local time are valid
        .u8(file.hasTimeOffsets ? kTimeOffsetsValid : uint8_t{0})
        .u8(0)  // time class: the PC's clock
        .u8(0)  // no start angle or distance
        .u8(0)
        .f64(0)
        .f64(0);
    const uint64_t hd = image.add("HD", 6, header);
    if (!file.comment.empty() || !file.properties.empty()) {
        std::string xml = "<HDcomment><TX>" + xmlEscaped(file.comment) + "</TX>";
        if (!file.properties.empty()) {
            xml += "<common_properties>";
            for (const auto& [name, value] : file.properties) {
                xml += "<e name=\"" + xmlEscaped(name) + "\">" + xmlEscaped(value) + "</e>";
            }
            xml += "</common_properties>";
        }
        image.setLink(hd, kHdComment, layout.xml(xml + "</HDcomment>"));
    }
    BlockData history;
    history.u64(static_cast<uint64_t>(wallClockNs())).i16(0).i16(0).u8(0).zeros(3);
    const uint64_t fh = image.add("FH", 2, history);
    image.setLink(fh, kFhComment,
                  layout.xml("<FHcomment><TX>created while measuring</TX><tool_id>" +
                             xmlEscaped(file.toolId) + "</tool_id><tool_vendor>" +
                             xmlEscaped(file.toolVendor) + "</tool_vendor><tool_version>" +
                             xmlEscaped(file.toolVersion) + "</tool_version></FHcomment>"));
    image.setLink(hd, kHdFirstFileHistory, fh);

    uint64_t previousGroup = 0;
    for (const GroupDescription& g : file.groups) {
        Group group{RecordLayout(g.channels)};
        BlockData dataGroup;
        dataGroup.u8(0).zeros(7);  // sorted: no record ids
        group.dataGroup = image.add("DG", 4, dataGroup);
        if (previousGroup == 0) {
            image.setLink(hd, kHdFirstDataGroup, group.dataGroup);
        } else {
            image.setLink(previousGroup, kDgNext, group.dataGroup);
        }
        previousGroup = group.dataGroup;

        BlockData channelGroup;
        channelGroup
            .u64(0)    // record id
            .u64(0)    // cycle count, kept up to date as the data is written
            .u16(0)    // flags
            .u16('.')  // path separator
            .zeros(4)
            .u32(group.layout.dataBytes())
            .u32(group.layout.invalidationBytes());
        group.channelGroup = image.add("CG", 6, channelGroup);
        image.setLink(group.dataGroup, kDgFirstChannelGroup, group.channelGroup);
        image.setLink(group.channelGroup, kCgAcquisitionName, layout.text(g.acquisitionName));
        image.setLink(group.channelGroup, kCgAcquisitionSource, layout.source(g.source));
        image.setLink(group.channelGroup, kCgComment, layout.text(g.comment));

        uint64_t previous = layout.timeChannel();
        image.setLink(group.channelGroup, kCgFirstChannel, previous);
        for (size_t c = 0; c < g.channels.size(); ++c) {
            const uint64_t cn =
                layout.channel(g.channels[c], group.layout.offset(c), static_cast<uint32_t>(c));
            image.setLink(previous, kCnNext, cn);
            previous = cn;
        }
        group.pending.reserve(limits_.blockBytes + group.layout.recordBytes());
        groups_.push_back(std::move(group));
    }

    if (!writeIdentification(false)) return false;
    if (!writeAt(image.base(), image.bytes().data(), image.bytes().size())) return false;
    end_ = image.end();
    return true;
}

bool Writer::append(size_t group, const Record& record) {
    if (fd_ < 0 || failed_) return false;
    Group& g = groups_[group];
    const uint8_t* bytes = record.bytes();
    g.pending.insert(g.pending.end(), bytes, bytes + g.layout.recordBytes());
    if (g.pending.size() >= limits_.blockBytes) return flushGroup(g);
    return true;
}

bool Writer::appendRecords(size_t group, const uint8_t* records, size_t bytes) {
    if (fd_ < 0 || failed_) return false;
    Group& g = groups_[group];
    g.pending.insert(g.pending.end(), records, records + bytes);
    if (g.pending.size() >= limits_.blockBytes) return flushGroup(g);
    return true;
}

bool Writer::writeList(const Group& g, uint64_t at) {
    const size_t n = g.blocks.size();
    std::vector<uint64_t> links(1 + n, 0);  // the next DL block: none while this one takes entries
    for (size_t i = 0; i < n; ++i) links[1 + i] = g.blocks[i];
    BlockData data;
    data.u8(0).zeros(3).u32(static_cast<uint32_t>(n));  // flags: blocks of differing lengths
    for (uint64_t offset : g.offsets) data.u64(offset);
    const std::vector<uint8_t> block = encodeBlock("DL", links, data);
    return writeAt(at, block.data(), block.size());
}

bool Writer::writeDataBlock(Group& g, uint64_t& at) {
    at = end_;
    uint8_t header[kHeaderBytes] = {'#', '#', 'D', 'T'};
    if (!limits_.compress) {
        putU64(header + 8, kHeaderBytes + g.pending.size());
        putU64(header + 16, 0);
        if (!writeAt(at, header, sizeof header) ||
            !writeAt(at + kHeaderBytes, g.pending.data(), g.pending.size())) {
            return false;
        }
        end_ = (at + kHeaderBytes + g.pending.size() + 7) / 8 * 8;
        return true;
    }
    const size_t columns = g.layout.recordBytes();
    if (!deflater_.compress(g.pending.data(), g.pending.size(), columns)) {
        errno = ENOMEM;
        return fail("cannot compress a block of");
    }
    const std::vector<uint8_t>& deflated = deflater_.output();
    const uint64_t deflatedBytes = deflated.size();
    BlockData dz;
    dz.u8('D').u8('T').u8(kZipTransposedDeflate).u8(0).u32(static_cast<uint32_t>(columns));
    dz.u64(g.pending.size()).u64(deflatedBytes);
    header[2] = 'D';
    header[3] = 'Z';
    putU64(header + 8, kHeaderBytes + dz.bytes().size() + deflatedBytes);
    putU64(header + 16, 0);
    if (!writeAt(at, header, sizeof header) ||
        !writeAt(at + kHeaderBytes, dz.bytes().data(), dz.bytes().size()) ||
        !writeAt(at + kHeaderBytes + dz.bytes().size(), deflated.data(), deflated.size())) {
        return false;
    }
    end_ = (at + kHeaderBytes + dz.bytes().size() + deflatedBytes + 7) / 8 * 8;
    return true;
}

bool Writer::flushGroup(Group& g) {
    if (g.pending.empty()) return true;
    if (failed_) return false;
    uint64_t dt = 0;
    if (!writeDataBlock(g, dt)) return false;

    // The DT block is complete on disk; now the data list names it, and until the cycle count
    // follows, the identification block says that it may lag.
    if (!writeUnfinishedFlags(kUnfinishedCycleCounters)) return false;
    if (g.list == 0 || g.blocks.size() == listEntries_) {
        const uint64_t previous = g.list;
        g.blocks.assign(1, dt);
        g.offsets.assign(1, g.dataOffset);
        const uint64_t capacity =
            kHeaderBytes + 8 * (1 + uint64_t{listEntries_}) + 8 + 8 * uint64_t{listEntries_};
        uint64_t list = end_;
        if (list / kPageBytes != (list + capacity - 1) / kPageBytes) {
            list = (list + kPageBytes - 1) / kPageBytes * kPageBytes;
        }
        end_ = list + capacity;  // room for the entries still to come
        if (!writeList(g, list)) return false;
        uint64_t head = list;  // what the data group or the previous DL block links to
        if (previous == 0 && limits_.compress) {
            head = end_;
            BlockData hl;
            hl.u16(0).u8(kZipTransposedDeflate).zeros(5);  // flags: none
            const std::vector<uint8_t> block = encodeBlock("HL", {list}, hl);
            if (!writeAt(head, block.data(), block.size())) return false;
            end_ += block.size();
        }
        uint8_t link[8];
        putU64(link, head);
        if (!writeAt(previous == 0 ? g.dataGroup + kDgDataField : previous + kHeaderBytes, link,
                     sizeof link)) {
            return false;
        }
        g.list = list;
    } else {
        g.blocks.push_back(dt);
        g.offsets.push_back(g.dataOffset);
        if (!writeList(g, g.list)) return false;
    }
    g.dataOffset += g.pending.size();
    g.cycles += g.pending.size() / g.layout.recordBytes();
    g.pending.clear();
    uint8_t count[8];
    putU64(count, g.cycles);
    return writeAt(g.channelGroup + kCgCycleCountField, count, sizeof count) &&
           writeUnfinishedFlags(0);
}

bool Writer::flush() {
    if (fd_ < 0) return false;
    bool ok = !failed_;
    for (Group& g : groups_) ok = flushGroup(g) && ok;
    return ok;
}

bool Writer::close() {
    if (fd_ < 0) return !failed_;
    bool ok = flush();
    if (ok) ok = writeIdentification(true);
    if (::close(fd_) != 0 && ok) ok = fail("cannot close");
    fd_ = -1;
    return ok && !failed_;
}

}  // namespace mdf4
