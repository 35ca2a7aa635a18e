#include "tools/ecu_sim/served_a2l.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/ecu_sim/signals.h"

namespace ecusim {
namespace {

namespace fs = std::filesystem;

struct Token {
    std::string text;
    int line = 0;
    bool quoted = false;
};

// Words, quoted strings (with \" and "" inside) and the /begin, /end and /include keywords;
// comments of both kinds are passed over.
std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> tokens;
    int line = 1;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            i += 2;
            while (i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/')) {
                if (text[i] == '\n') ++line;
                ++i;
            }
            i = std::min(n, i + 2);
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '"') {
            Token token{"", line, true};
            ++i;
            while (i < n) {
                if (text[i] == '\\' && i + 1 < n) {
                    token.text += text[i + 1];
                    i += 2;
                } else if (text[i] == '"' && i + 1 < n && text[i + 1] == '"') {
                    token.text += '"';
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    break;
                } else {
                    if (text[i] == '\n') ++line;
                    token.text += text[i++];
                }
            }
            tokens.push_back(std::move(token));
        } else {
            Token token{"", line, false};
            while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '"') {
                if (text[i] == '/' && i + 1 < n && (text[i + 1] == '*' || text[i + 1] == '/') &&
                    !token.text.empty()) {
                    break;
                }
                token.text += text[i++];
            }
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

bool parseUnsigned(const std::string& text, uint64_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const auto [end, ec] = std::from_chars(first, last, value, base);
    return ec == std::errc() && end == last && first != last;
}

bool typeOf(const std::string& keyword, ServedType& type, uint8_t& size) {
    static const struct {
        const char* keyword;
        ServedType type;
        uint8_t size;
    } kTypes[] = {
        {"UBYTE", ServedType::Unsigned, 1},       {"SBYTE", ServedType::Signed, 1},
        {"UWORD", ServedType::Unsigned, 2},       {"SWORD", ServedType::Signed, 2},
        {"ULONG", ServedType::Unsigned, 4},       {"SLONG", ServedType::Signed, 4},
        {"A_UINT64", ServedType::Unsigned, 8},    {"A_INT64", ServedType::Signed, 8},
        {"FLOAT16_IEEE", ServedType::Float16, 2}, {"FLOAT32_IEEE", ServedType::Float32, 4},
        {"FLOAT64_IEEE", ServedType::Float64, 8},
    };
    for (const auto& t : kTypes) {
        if (keyword == t.keyword) {
            type = t.type;
            size = t.size;
            return true;
        }
    }
    return false;
}

bool byteOrderOf(const std::string& keyword, ByteOrder& order) {
    if (keyword == "MSB_LAST" || keyword == "LITTLE_ENDIAN") {
        order = ByteOrder::Intel;
        return true;
    }
    if (keyword == "MSB_FIRST" || keyword == "BIG_ENDIAN") {
        order = ByteOrder::Motorola;
        return true;
    }
    return false;
}

struct PendingMeasurement {
    std::string name;
    std::string file;
    int line = 0;
    std::string typeKeyword;
    bool hasAddress = false;
    uint32_t address = 0;
    uint8_t extension = 0;
    bool hasOrder = false;
    ByteOrder order = ByteOrder::Intel;
    uint64_t count = 1;
};

class Reader {
public:
    explicit Reader(ServedA2l& out) : out_(out) {}

    bool readFile(const fs::path& path, const std::string& shown, bool main, std::string& error) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(path, ec);
        if (chain_.count(canonical.string()) != 0) {
            error = shown + ": includes itself (through /include)";
            return false;
        }
        if (chain_.size() >= 16) {
            error = shown + ": /include nested more than 16 deep";
            return false;
        }
        // A device or a FIFO would be read without end.
        if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
            error = "cannot read " + shown + ": it is not a regular file";
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read " + shown + ": " + std::strerror(errno);
            return false;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (main) out_.text = text;
        chain_.insert(canonical.string());
        const bool ok = readTokens(tokenize(text), path, shown, error);
        chain_.erase(canonical.string());
        return ok;
    }

    void finish() {
        for (const PendingMeasurement& m : measurements_) {
            const std::string where = m.file + ":" + std::to_string(m.line) + ": " + m.name;
            ServedCell cell;
            cell.name = m.name;
            if (!typeOf(m.typeKeyword, cell.type, cell.size)) {
                out_.notes.push_back(where + " has data type " + m.typeKeyword +
                                     " and is given no content");
                continue;
            }
            if (!m.hasAddress) {
                out_.notes.push_back(where + " has no ECU_ADDRESS and is given no content");
                continue;
            }
            cell.extension = m.extension;
            cell.order = m.hasOrder ? m.order : moduleOrder_;
            const uint64_t end = uint64_t{m.address} + m.count * cell.size;
            if (m.count == 0 || m.count > 65536 || end > (uint64_t{1} << 32)) {
                out_.notes.push_back(where + " has " + std::to_string(m.count) +
                                     " elements past the address space and is given no content");
                continue;
            }
            for (uint64_t k = 0; k < m.count; ++k) {
                cell.address = static_cast<uint32_t>(m.address + k * cell.size);
                out_.cells.push_back(cell);
            }
        }
    }

private:
    bool readTokens(const std::vector<Token>& t, const fs::path& path, const std::string& shown,
                    std::string& error) {
        std::vector<std::string> blocks;
        const auto at = [&](size_t i) { return shown + ":" + std::to_string(t[i].line); };
        for (size_t i = 0; i < t.size(); ++i) {
            const Token& token = t[i];
            if (token.quoted) continue;
            if (token.text == "/include") {
                if (i + 1 >= t.size()) {
                    error = at(i) + ": /include names no file";
                    return false;
                }
                const fs::path included = path.parent_path() / t[i + 1].text;
                if (!readFile(included, included.lexically_normal().string(), false, error)) {
                    error.insert(0, at(i) + ": ");
                    return false;
                }
                ++i;
            } else if (token.text == "/begin" && i + 1 < t.size()) {
                const std::string& kind = t[i + 1].text;
                blocks.push_back(kind);
                if (kind == "MEASUREMENT") {
                    i = readMeasurement(t, i + 2, shown);
                    blocks.pop_back();
                } else if (kind == "EVENT" && inXcp(blocks)) {
                    readEvent(t, i + 2);
                    ++i;
                } else {
                    ++i;
                }
            } else if (token.text == "/end") {
                if (!blocks.empty()) blocks.pop_back();
                ++i;
            } else if (token.text == "BYTE_ORDER" && !blocks.empty() &&
                       blocks.back() == "MOD_COMMON" && i + 1 < t.size()) {
                byteOrderOf(t[i + 1].text, moduleOrder_);
            }
        }
        return true;
    }

    static bool inXcp(const std::vector<std::string>& blocks) {
        for (const std::string& b : blocks) {
            if (b == "IF_DATA") return true;
        }
        return false;
    }

    void readEvent(const std::vector<Token>& t, size_t i) {
        // "name" "short name" channel type max_daq_list time_cycle time_unit priority
        if (i + 7 >= t.size()) return;
        uint64_t channel = 0, cycle = 0, unit = 0;
        if (!parseUnsigned(t[i + 2].text, channel) || !parseUnsigned(t[i + 5].text, cycle) ||
            !parseUnsigned(t[i + 6].text, unit) || channel > 0xFFFF) {
            return;
        }
        for (const ServedEvent& e : out_.events) {
            if (e.channel == channel) return;
        }
        ServedEvent event;
        event.channel = static_cast<uint16_t>(channel);
        event.name = t[i].text;
        event.shortName = t[i + 1].text;
        if (cycle > 0 && unit <= 9) {
            uint64_t ns = cycle;
            for (uint64_t u = 0; u < unit; ++u) ns *= 10;
            event.periodNs = ns;
        }
        out_.events.push_back(std::move(event));
    }

    // Reads from the measurement's name on; returns the index of its /end's keyword.
    size_t readMeasurement(const std::vector<Token>& t, size_t i, const std::string& shown) {
        PendingMeasurement m;
        if (i + 2 >= t.size()) return t.size();
        m.name = t[i].text;
        m.line = t[i].line;
        m.file = shown;
        m.typeKeyword = t[i + 2].text;
        // The eight fixed fields, then the optional keywords up to /end MEASUREMENT.
        size_t k = i + 8;
        int depth = 0;
        for (; k < t.size(); ++k) {
            const std::string& w = t[k].text;
            if (t[k].quoted) continue;
            if (w == "/begin") {
                ++depth;
                ++k;
                continue;
            }
            if (w == "/end") {
                if (depth == 0) {
                    ++k;
                    break;
                }
                --depth;
                ++k;
                continue;
            }
            if (depth > 0 || k + 1 >= t.size()) continue;
            uint64_t value = 0;
            if (w == "ECU_ADDRESS" && parseUnsigned(t[k + 1].text, value)) {
                m.hasAddress = value <= 0xFFFFFFFFu;
                m.address = static_cast<uint32_t>(value);
            } else if (w == "ECU_ADDRESS_EXTENSION" && parseUnsigned(t[k + 1].text, value)) {
                m.extension = static_cast<uint8_t>(value);
            } else if (w == "BYTE_ORDER") {
                m.hasOrder = byteOrderOf(t[k + 1].text, m.order);
            } else if (w == "ARRAY_SIZE" && parseUnsigned(t[k + 1].text, value)) {
                m.count = value;
            } else if (w == "MATRIX_DIM") {
                uint64_t product = 1;
                size_t d = k + 1;
                for (; d < t.size() && !t[d].quoted && parseUnsigned(t[d].text, value); ++d) {
                    product *= std::max<uint64_t>(value, 1);
                    if (product > (uint64_t{1} << 32)) break;
                }
                m.count = product;
                k = d - 1;
            }
        }
        measurements_.push_back(std::move(m));
        return k < t.size() ? k : t.size();
    }

    ServedA2l& out_;
    std::set<std::string> chain_;
    ByteOrder moduleOrder_ = ByteOrder::Intel;
    std::vector<PendingMeasurement> measurements_;
};

uint16_t float16Bits(double v) {
    // Only the README's values come here: 0, or exact binary16 normals in [0.25, 512).
    if (v == 0) return 0;
    int exponent = 0;
    const double mantissa = std::frexp(v, &exponent);  // v = mantissa * 2^exponent, [0.5, 1)
    const int biased = exponent - 1 + 15;
    const auto fraction = static_cast<uint16_t>(std::lround((mantissa * 2 - 1) * 1024));
    return static_cast<uint16_t>((biased << 10) | fraction);
}

}  // namespace

bool readServedA2l(const std::string& path, ServedA2l& out, std::string& error) {
    out = ServedA2l{};
    Reader reader(out);
    if (!reader.readFile(path, path, true, error)) return false;
    reader.finish();
    return true;
}

void encodeServedCell(const ServedCell& cell, uint64_t t, uint8_t* out) {
    const uint64_t n = steps(t, 1'000'000);
    const uint64_t a = cell.address;
    switch (cell.type) {
        case ServedType::Unsigned:
        case ServedType::Signed: {
            const uint64_t bits = a + n;
            switch (cell.size) {
                case 1:
                    out[0] = static_cast<uint8_t>(bits);
                    return;
                case 2:
                    putUnsigned(out, static_cast<uint16_t>(bits), cell.order);
                    return;
                case 4:
                    putUnsigned(out, static_cast<uint32_t>(bits), cell.order);
                    return;
                default:
                    putUnsigned(out, bits, cell.order);
                    return;
            }
        }
        case ServedType::Float16:
            putUnsigned(
                out,
                float16Bits(static_cast<double>(a % 256) + static_cast<double>(n % 1024) / 4.0),
                cell.order);
            return;
        case ServedType::Float32: {
            const auto v = static_cast<float>(static_cast<double>(a % 65536) +
                                              static_cast<double>(n % (1U << 20)) / 4.0);
            putUnsigned(out, std::bit_cast<uint32_t>(v), cell.order);
            return;
        }
        case ServedType::Float64: {
            const double v = static_cast<double>(a % 65536) + static_cast<double>(n) / 4.0;
            putUnsigned(out, std::bit_cast<uint64_t>(v), cell.order);
            return;
        }
    }
}

}  // namespace ecusim
