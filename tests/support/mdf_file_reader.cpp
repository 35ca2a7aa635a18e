#include "tests/support/mdf_file_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

namespace mdfread {
namespace {

struct Block {
    uint64_t at = 0;
    std::string id;  // the two letters after "##"
    uint64_t length = 0;
    std::vector<uint64_t> links;
    const uint8_t* data = nullptr;  // after the links
    uint64_t dataBytes = 0;
};

uint64_t le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

uint64_t be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

double real(uint64_t bits) {
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

[[noreturn]] void bad(uint64_t at, const std::string& what) {
    throw MdfFormatError("block at " + std::to_string(at) + ": " + what);
}

class Reader {
public:
    explicit Reader(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw MdfFormatError("cannot open " + path);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    File read() {
        File f;
        if (bytes_.size() < 64) bad(0, "the file is shorter than the identification block");
        const auto* id = bytes_.data();
        f.fileId.assign(reinterpret_cast<const char*>(id), 8);
        f.version.assign(reinterpret_cast<const char*>(id + 8), 8);
        f.program.assign(reinterpret_cast<const char*>(id + 16), 8);
        f.versionNumber = static_cast<uint16_t>(le(id + 28, 2));
        f.unfinishedFlags = static_cast<uint16_t>(le(id + 60, 2));
        if (f.fileId != "MDF     " && f.fileId != "UnFinMF ") bad(0, "not an MDF file");
        // id_unfin_flags say which fields of an unfinalised file a reader must not trust. This
        // reader recovers stale cycle counters (bit 0: records are counted from the data the
        // lists name); any other step (DT or RD lengths, the last DL block, SR or VLSD fields)
        // it cannot take. A finalised file has none set.
        if (f.fileId == "MDF     " && f.unfinishedFlags != 0) {
            bad(0, "a finalised file with unfinalised flags set");
        }
        if ((f.unfinishedFlags & ~kStaleCycleCounters) != 0) {
            bad(0, "unfinalised flags this reader cannot recover");
        }
        cycleCountsStale_ = (f.unfinishedFlags & kStaleCycleCounters) != 0;
        if (f.version.substr(0, 4) != "4.10" || f.versionNumber != 410) bad(0, "not MDF 4.10");

        // The header block follows the identification block at once.
        const Block hd = fixed(64, "HD", 6, 32);
        f.startTimeNs = le(hd.data, 8);
        f.timeZoneMinutes = static_cast<int16_t>(le(hd.data + 8, 2));
        f.daylightSavingMinutes = static_cast<int16_t>(le(hd.data + 10, 2));
        f.timeFlags = hd.data[12];
        if (hd.links[5] != 0) f.comment = text(hd.links[5]);
        if (hd.links[1] == 0) bad(64, "no file history");
        const Block fh = fixed(hd.links[1], "FH", 2, 16);
        if (fh.links[1] == 0) bad(fh.at, "a file history entry needs its MD comment");
        f.historyComment = text(fh.links[1], "MD");
        for (uint64_t dg = hd.links[0]; dg != 0;) {
            const Block b = fixed(dg, "DG", 4, 8);
            readDataGroup(b, f);
            dg = b.links[0];
        }
        return f;
    }

private:
    Block block(uint64_t at) {
        if (at % 8 != 0) bad(at, "not 8-byte aligned");
        if (at < 64 || at + 24 > bytes_.size()) bad(at, "outside the file");
        const uint8_t* p = bytes_.data() + at;
        if (p[0] != '#' || p[1] != '#') bad(at, "no block header");
        Block b;
        b.at = at;
        b.id.assign(reinterpret_cast<const char*>(p + 2), 2);
        if (le(p + 4, 4) != 0) bad(at, "reserved header bytes are not 0");
        b.length = le(p + 8, 8);
        const uint64_t linkCount = le(p + 16, 8);
        if (b.length < 24 || linkCount > (b.length - 24) / 8) bad(at, "length too short for links");
        if (at + b.length > bytes_.size()) bad(at, "runs past the end of the file");
        for (uint64_t i = 0; i < linkCount; ++i) {
            const uint64_t link = le(p + 24 + 8 * i, 8);
            if (link != 0 && (link % 8 != 0 || link >= bytes_.size())) {
                bad(at, "link " + std::to_string(i) + " points nowhere");
            }
            b.links.push_back(link);
        }
        b.data = p + 24 + 8 * linkCount;
        b.dataBytes = b.length - 24 - 8 * linkCount;
        return b;
    }

    Block expect(uint64_t at, std::string_view id) {
        Block b = block(at);
        if (b.id != id) bad(at, "is ##" + b.id + ", expected ##" + std::string(id));
        return b;
    }

    // A block whose link count and data size the standard fixes.
    Block fixed(uint64_t at, std::string_view id, size_t links, uint64_t dataBytes) {
        Block b = expect(at, id);
        if (b.links.size() != links) {
            bad(at, "##" + b.id + " has " + std::to_string(b.links.size()) + " links, not " +
                        std::to_string(links));
        }
        if (b.dataBytes != dataBytes) bad(at, "##" + b.id + " has the wrong length");
        return b;
    }

    // A TX or MD block's text (for MD: the XML as written).
    std::string text(uint64_t at, std::string_view only = "") {
        if (at == 0) return "";
        const Block b = block(at);
        if (b.id != "TX" && b.id != "MD") bad(at, "a text link points to ##" + b.id);
        if (!only.empty() && b.id != only) bad(at, "expected ##" + std::string(only));
        if (!b.links.empty()) bad(at, "a text block has no links");
        const auto* begin = reinterpret_cast<const char*>(b.data);
        const void* zero = std::memchr(begin, 0, b.dataBytes);
        if (zero == nullptr) bad(at, "text without its terminating zero");
        return std::string(begin, static_cast<const char*>(zero));
    }

    void readChannel(const Block& cn, Channel& c, uint32_t& flags, uint32_t& invalidBit) {
        const uint8_t* d = cn.data;
        c.channelType = d[0];
        c.syncType = d[1];
        c.dataType = d[2];
        const uint8_t bitOffset = d[3];
        c.byteOffset = static_cast<uint32_t>(le(d + 4, 4));
        c.bitCount = static_cast<uint32_t>(le(d + 8, 4));
        flags = static_cast<uint32_t>(le(d + 12, 4));
        invalidBit = static_cast<uint32_t>(le(d + 16, 4));
        const uint16_t attachments = static_cast<uint16_t>(le(d + 22, 2));
        const size_t links = 8 + attachments + ((flags & (1u << 12)) != 0 ? 3 : 0);
        if (cn.links.size() != links || cn.dataBytes != 72) bad(cn.at, "##CN has the wrong size");
        if (bitOffset != 0 || c.bitCount == 0 || c.bitCount > 64 ||
            (c.dataType >= 4 && c.bitCount != 32 && c.bitCount != 64)) {
            bad(cn.at, "a channel this reader does not take (bit offset or count)");
        }
        if ((flags & (1u << 4)) != 0) {
            c.hasLimits = true;
            c.limitMin = real(le(d + 40, 8));
            c.limitMax = real(le(d + 48, 8));
        }
        c.name = text(cn.links[2]);
        c.unit = text(cn.links[6]);
        c.comment = text(cn.links[7]);
        if (cn.links[1] != 0 || cn.links[5] != 0) bad(cn.at, "composed or signal-data channel");
        if (cn.links[4] != 0) {
            const Block cc = expect(cn.links[4], "CC");
            const uint16_t refs = static_cast<uint16_t>(le(cc.data + 4, 2));
            const uint16_t values = static_cast<uint16_t>(le(cc.data + 6, 2));
            if (cc.links.size() != 4u + refs || cc.dataBytes != 24u + 8u * values) {
                bad(cc.at, "##CC has the wrong size");
            }
            c.hasConversion = true;
            c.conversionType = cc.data[0];
            for (uint16_t i = 0; i < values; ++i) {
                c.conversionValues.push_back(real(le(cc.data + 24 + 8 * i, 8)));
            }
            std::vector<std::string> texts;
            for (uint16_t i = 0; i < refs; ++i) texts.push_back(text(cc.links[4 + i]));
            // The sizes the standard gives each type of conversion.
            switch (c.conversionType) {
                case 0:
                    if (values != 0 || refs != 0) bad(cc.at, "an identity has no parameters");
                    break;
                case 1:
                    if (values != 2 || refs != 0) bad(cc.at, "a linear conversion has 2 values");
                    linearOffset_ = c.conversionValues[0];
                    linearFactor_ = c.conversionValues[1];
                    break;
                case 2:
                    if (values != 6 || refs != 0) bad(cc.at, "a rational conversion has 6 values");
                    break;
                case 3:
                    if (values != 0 || refs != 1)
                        bad(cc.at, "an algebraic conversion has a formula");
                    c.conversionFormula = texts[0];
                    break;
                case 4:
                case 5:
                    if (values == 0 || values % 2 != 0 || refs != 0) {
                        bad(cc.at, "a table has key and value pairs");
                    }
                    break;
                case 7:
                    if (refs != values + 1u) bad(cc.at, "a value to text table has a text a key");
                    break;
                case 8:
                    if (values % 2 != 0 || refs != values / 2u + 1u) {
                        bad(cc.at, "a range to text table has a text a range");
                    }
                    break;
                default:
                    bad(cc.at, "conversion type " + std::to_string(c.conversionType));
            }
            if (c.conversionType == 7 || c.conversionType == 8) {
                c.conversionDefaultText = texts.back();
                texts.pop_back();
                c.conversionTexts = texts;
            }
            const uint16_t ccFlags = static_cast<uint16_t>(le(cc.data + 2, 2));
            if ((ccFlags & 2u) != 0) {
                c.conversionHasRange = true;
                c.rangeMin = real(le(cc.data + 8, 8));
                c.rangeMax = real(le(cc.data + 16, 8));
            }
            if (c.unit.empty()) c.unit = text(cc.links[1]);
        }
    }

    // The group's record bytes, in order, from a DT block or a chain of DL blocks.
    std::vector<uint8_t> records(uint64_t at, Group& g) {
        std::vector<uint8_t> out;
        if (at == 0) return out;
        auto take = [&](uint64_t dt) {
            const Block b = block(dt);
            if (b.id != "DT" && b.id != "DZ") bad(dt, "a data block is ##" + b.id);
            if (!b.links.empty()) bad(dt, "##" + b.id + " has no links");
            if (b.id == "DT") {
                out.insert(out.end(), b.data, b.data + b.dataBytes);
            } else {
                inflate(b, out);
                ++g.compressedBlocks;
            }
            ++g.dataBlocks;
        };
        Block first = block(at);
        if (first.id == "DT" || first.id == "DZ") {
            take(at);
            return out;
        }
        if (first.id == "HL") {
            // The head of a list of compressed blocks: its one link is the first DL block.
            first = fixed(at, "HL", 1, 8);
            const uint8_t zipType = first.data[2];
            if (zipType > 1) bad(at, "zip type " + std::to_string(zipType));
            if (first.links[0] == 0) return out;
            at = first.links[0];
            ++g.headerLists;
        }
        std::set<uint64_t> lists;
        for (uint64_t dl = at; dl != 0;) {
            if (!lists.insert(dl).second) bad(dl, "the DL chain loops");
            const Block b = expect(dl, "DL");
            if (b.links.empty() || b.dataBytes < 8) bad(dl, "##DL too short");
            const uint8_t flags = b.data[0];
            const uint32_t count = static_cast<uint32_t>(le(b.data + 4, 4));
            const uint64_t expectedData = (flags & 1u) != 0 ? 16 : 8 + 8 * uint64_t{count};
            if (b.links.size() != 1u + count || b.dataBytes != expectedData) {
                bad(dl, "##DL has the wrong size for its " + std::to_string(count) + " blocks");
            }
            for (uint32_t i = 0; i < count; ++i) {
                if ((flags & 1u) == 0 && le(b.data + 8 + 8 * i, 8) != out.size()) {
                    bad(dl, "entry " + std::to_string(i) + " has the wrong offset");
                }
                take(b.links[1 + i]);
            }
            ++g.dataLists;
            dl = b.links[0];
        }
        return out;
    }

    void readDataGroup(const Block& dg, File& f) {
        const uint8_t recordIdBytes = dg.data[0];
        if (recordIdBytes != 0) bad(dg.at, "an unsorted data group");
        if (dg.links[1] == 0) return;
        const Block cg = fixed(dg.links[1], "CG", 6, 32);
        if (cg.links[0] != 0) bad(cg.at, "a sorted data group has one channel group");
        Group g;
        g.acquisitionName = text(cg.links[2]);
        g.comment = text(cg.links[5]);
        if (cg.links[3] != 0) {
            const Block si = fixed(cg.links[3], "SI", 3, 8);
            g.sourceName = text(si.links[0]);
            g.sourcePath = text(si.links[1]);
            g.sourceType = si.data[0];
            g.sourceBusType = si.data[1];
        }
        g.cycleCount = le(cg.data + 8, 8);
        const uint16_t cgFlags = static_cast<uint16_t>(le(cg.data + 16, 2));
        if (cgFlags != 0) bad(cg.at, "a channel group this reader does not take");
        const uint32_t dataBytes = static_cast<uint32_t>(le(cg.data + 24, 4));
        const uint32_t invalidBytes = static_cast<uint32_t>(le(cg.data + 28, 4));
        const size_t recordBytes = size_t{dataBytes} + invalidBytes;
        if (recordBytes == 0) bad(cg.at, "records of no bytes");

        struct Layout {
            uint32_t flags;
            uint32_t invalidBit;
            double offset;
            double factor;
        };
        std::vector<Layout> layouts;
        std::set<uint64_t> seen;
        for (uint64_t cn = cg.links[1]; cn != 0;) {
            if (!seen.insert(cn).second) bad(cn, "the CN chain loops");
            const Block b = expect(cn, "CN");
            Channel c;
            Layout l{0, 0, 0, 1};
            linearOffset_ = 0;
            linearFactor_ = 1;
            readChannel(b, c, l.flags, l.invalidBit);
            l.offset = linearOffset_;
            l.factor = linearFactor_;
            if (c.byteOffset + c.bitCount / 8 > dataBytes) bad(cn, "a channel outside the record");
            if ((l.flags & 2u) != 0 && l.invalidBit / 8 >= invalidBytes) {
                bad(cn, "an invalidation bit outside the record");
            }
            g.channels.push_back(std::move(c));
            layouts.push_back(l);
            cn = b.links[0];
        }

        const std::vector<uint8_t> data = records(dg.links[2], g);
        if (data.size() % recordBytes != 0) bad(dg.at, "the data ends inside a record");
        g.records = data.size() / recordBytes;
        // Unless the flags say the cycle count may lag, it must be exactly the data's.
        if (!cycleCountsStale_ && g.cycleCount != g.records) {
            bad(cg.at, "cycle count " + std::to_string(g.cycleCount) + " while the data holds " +
                           std::to_string(g.records) + " records and no flag says it is stale");
        }
        for (size_t ci = 0; ci < g.channels.size(); ++ci) {
            Channel& c = g.channels[ci];
            const Layout& l = layouts[ci];
            const size_t n = (c.bitCount + 7) / 8;
            c.values.reserve(g.records);
            for (uint64_t r = 0; r < g.records; ++r) {
                const uint8_t* rec = data.data() + r * recordBytes;
                if ((l.flags & 2u) != 0) {
                    const uint8_t byte = rec[dataBytes + l.invalidBit / 8];
                    if ((byte >> (l.invalidBit % 8)) & 1u) {
                        c.values.emplace_back();
                        c.raws.emplace_back();
                        if (c.conversionType == 7 || c.conversionType == 8) c.texts.emplace_back();
                        continue;
                    }
                }
                const uint8_t* p = rec + c.byteOffset;
                const bool bigEndian = c.dataType % 2 == 1;
                uint64_t raw = bigEndian ? be(p, n) : le(p, n);
                if (c.bitCount < 64) raw &= (uint64_t{1} << c.bitCount) - 1;
                double v = 0;
                switch (c.dataType) {
                    case 0:
                    case 1:
                        v = static_cast<double>(raw);
                        break;
                    case 2:
                    case 3: {
                        const uint64_t sign = uint64_t{1} << (c.bitCount - 1);
                        const auto s = static_cast<int64_t>((raw ^ sign) - sign);
                        v = static_cast<double>(s);
                        break;
                    }
                    case 4:
                    case 5:
                        if (n == 8) {
                            v = real(raw);
                        } else if (n == 4) {
                            float x = 0;
                            const auto bits = static_cast<uint32_t>(raw);
                            std::memcpy(&x, &bits, sizeof x);
                            v = x;
                        } else {
                            bad(dg.at, "a real of " + std::to_string(n) + " bytes");
                        }
                        break;
                    default:
                        bad(dg.at, "data type " + std::to_string(c.dataType));
                }
                c.raws.emplace_back(v);
                c.values.emplace_back(physical(c, v));
                if (c.conversionType == 7 || c.conversionType == 8) c.texts.push_back(textOf(c, v));
            }
        }
        f.groups.push_back(std::move(g));
    }

    static constexpr uint16_t kStaleCycleCounters = 1u << 0;

    // The physical value of a stored one, as the standard defines each numeric conversion.
    static double physical(const Channel& c, double x) {
        const std::vector<double>& p = c.conversionValues;
        switch (c.conversionType) {
            case 1:
                return p[0] + p[1] * x;
            case 2:
                return (p[0] * x * x + p[1] * x + p[2]) / (p[3] * x * x + p[4] * x + p[5]);
            case 4:
            case 5: {
                const size_t n = p.size() / 2;
                if (x <= p[0]) return p[1];
                if (x >= p[2 * (n - 1)]) return p[2 * (n - 1) + 1];
                for (size_t i = 0; i + 1 < n; ++i) {
                    const double k0 = p[2 * i], v0 = p[2 * i + 1];
                    const double k1 = p[2 * i + 2], v1 = p[2 * i + 3];
                    if (x < k0 || x > k1) continue;
                    if (c.conversionType == 4) return v0 + (x - k0) / (k1 - k0) * (v1 - v0);
                    return x - k0 <= k1 - x ? v0 : v1;  // the nearer key; the lower at a tie
                }
                return x;
            }
            default:
                return x;
        }
    }

    static std::string textOf(const Channel& c, double x) {
        const std::vector<double>& p = c.conversionValues;
        const bool integer = c.dataType < 4;
        if (c.conversionType == 7) {
            for (size_t i = 0; i < p.size(); ++i) {
                if (p[i] == x) return c.conversionTexts[i];
            }
        } else {
            for (size_t i = 0; i + 1 < p.size(); i += 2) {
                // An integer's range includes its upper end, a real's does not.
                if (x >= p[i] && (integer ? x <= p[i + 1] : x < p[i + 1])) {
                    return c.conversionTexts[i / 2];
                }
            }
        }
        return c.conversionDefaultText;
    }

    // A DZ block's data: deflated (zip type 0), or transposed records deflated (zip type 1,
    // zip parameter = the bytes of a record), restored in place of the DT block it stands for.
    void inflate(const Block& b, std::vector<uint8_t>& out) {
        if (b.dataBytes < 24) bad(b.at, "##DZ too short");
        const std::string original(reinterpret_cast<const char*>(b.data), 2);
        if (original != "DT") bad(b.at, "##DZ of a ##" + original + " block");
        const uint8_t zipType = b.data[2];
        const auto columns = static_cast<uint32_t>(le(b.data + 4, 4));
        const uint64_t originalBytes = le(b.data + 8, 8);
        const uint64_t deflatedBytes = le(b.data + 16, 8);
        if (deflatedBytes > b.dataBytes - 24) bad(b.at, "##DZ data runs past its block");
        if (originalBytes > (uint64_t{1} << 32)) bad(b.at, "##DZ too large for this reader");
        std::vector<uint8_t> plain(originalBytes);
        uLongf plainBytes = static_cast<uLongf>(originalBytes);
        if (uncompress(plain.data(), &plainBytes, b.data + 24, static_cast<uLong>(deflatedBytes)) !=
                Z_OK ||
            plainBytes != originalBytes) {
            bad(b.at, "##DZ data does not inflate to its length");
        }
        if (zipType == 1) {
            if (columns == 0) bad(b.at, "##DZ transposed into 0 columns");
            const uint64_t rows = originalBytes / columns;
            std::vector<uint8_t> records(plain.size());
            for (uint64_t r = 0; r < rows; ++r) {
                for (uint64_t c = 0; c < columns; ++c)
                    records[r * columns + c] = plain[c * rows + r];
            }
            // Bytes beyond whole rows are not transposed.
            std::copy(plain.begin() + static_cast<std::ptrdiff_t>(rows * columns), plain.end(),
                      records.begin() + static_cast<std::ptrdiff_t>(rows * columns));
            plain.swap(records);
        } else if (zipType != 0) {
            bad(b.at, "zip type " + std::to_string(zipType));
        }
        out.insert(out.end(), plain.begin(), plain.end());
    }

    std::vector<uint8_t> bytes_;
    bool cycleCountsStale_ = false;
    double linearOffset_ = 0;
    double linearFactor_ = 1;
};

}  // namespace

File readFile(const std::string& path) { return Reader(path).read(); }

}  // namespace mdfread
