#include "tools/outputs/mdf_description_text.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "xcp_master/escaped_text.h"

namespace xcptask {

namespace {

// The line's tab-separated fields, each unescaped (an escaped text holds no tab of its own).
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(unescapedText(std::string_view(line).substr(
            start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string number(double v) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

bool toDouble(const std::string& text, double& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

template <typename Integer>
bool toInteger(const std::string& text, Integer& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

const char* typeWord(mdf4::ValueType type) {
    switch (type) {
        case mdf4::ValueType::Int32:
            return "int32";
        case mdf4::ValueType::Raw:
            return "raw";
        case mdf4::ValueType::Float64:
            break;
    }
    return "float64";
}

constexpr const char* kConversionWords[] = {"identity",     "linear", "rational",   "algebraic",
                                            "interpolated", "table",  "value_text", "range_text"};
constexpr const char* kRawWords[] = {"unsigned", "signed", "real"};

template <size_t N>
int indexOf(const char* const (&words)[N], const std::string& word) {
    for (size_t i = 0; i < N; ++i) {
        if (word == words[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::string mdfDescriptionText(const mdf4::FileDescription& file) {
    std::string out = "mdf_file\t" + std::to_string(file.startTimeNs) + "\t" +
                      std::to_string(file.hasTimeOffsets ? file.timeZoneMinutes : 0) + "\t" +
                      std::to_string(file.hasTimeOffsets ? file.daylightSavingMinutes : 0) + "\t" +
                      escapedText(file.comment) + "\n";
    for (const auto& [name, value] : file.properties) {
        out += "mdf_property\t" + escapedText(name) + "\t" + escapedText(value) + "\n";
    }
    for (const mdf4::GroupDescription& g : file.groups) {
        out += "mdf_group\t" + escapedText(g.acquisitionName) + "\t" + escapedText(g.comment) +
               "\t" + escapedText(g.source.name) + "\t" + escapedText(g.source.path) + "\t" +
               escapedText(g.source.comment) + "\n";
        for (const mdf4::ChannelDescription& c : g.channels) {
            std::string values;
            for (double v : c.conversion.values) values += (values.empty() ? "" : ",") + number(v);
            out += "mdf_channel\t" + escapedText(c.name) + "\t" + escapedText(c.comment) + "\t" +
                   escapedText(c.unit) + "\t" + typeWord(c.type) + "\t" +
                   (c.hasLimits ? "1" : "0") + "\t" + number(c.minimum) + "\t" + number(c.maximum) +
                   "\t" + kRawWords[static_cast<int>(c.raw.kind)] + "\t" +
                   std::to_string(c.raw.bytes) + "\t" + (c.raw.bigEndian ? "1" : "0") + "\t" +
                   std::to_string(c.raw.bitCount) + "\t" +
                   kConversionWords[static_cast<int>(c.conversion.kind)] + "\t" + values + "\t" +
                   escapedText(c.conversion.formula) + "\t" + escapedText(c.conversion.defaultText);
            for (const std::string& t : c.conversion.texts) out += "\t" + escapedText(t);
            out += "\n";
        }
    }
    return out;
}

bool isMdfDescriptionLine(const std::string& line) { return line.starts_with("mdf_"); }

bool readMdfDescriptionLine(const std::string& line, mdf4::FileDescription& file,
                            std::string& error) {
    const std::vector<std::string> f = fieldsOf(line);
    if (f[0] == "mdf_file" && f.size() == 5) {
        int tz = 0;
        int dst = 0;
        if (!toInteger(f[1], file.startTimeNs) || !toInteger(f[2], tz) || !toInteger(f[3], dst)) {
            error = "mdf_file takes a start time and two offsets";
            return false;
        }
        file.hasTimeOffsets = true;
        file.timeZoneMinutes = static_cast<int16_t>(tz);
        file.daylightSavingMinutes = static_cast<int16_t>(dst);
        file.comment = f[4];
        return true;
    }
    if (f[0] == "mdf_property" && f.size() == 3) {
        file.properties.emplace_back(f[1], f[2]);
        return true;
    }
    if (f[0] == "mdf_group" && f.size() == 6) {
        mdf4::GroupDescription g;
        g.acquisitionName = f[1];
        g.comment = f[2];
        g.source = {f[3], f[4], f[5]};
        file.groups.push_back(std::move(g));
        return true;
    }
    if (f[0] == "mdf_channel" && f.size() >= 16) {
        if (file.groups.empty()) {
            error = "an mdf_channel before any mdf_group";
            return false;
        }
        mdf4::ChannelDescription c;
        c.name = f[1];
        c.comment = f[2];
        c.unit = f[3];
        c.type = f[4] == "int32" ? mdf4::ValueType::Int32
                 : f[4] == "raw" ? mdf4::ValueType::Raw
                                 : mdf4::ValueType::Float64;
        c.hasLimits = f[5] == "1";
        const int rawKind = indexOf(kRawWords, f[8]);
        const int conversion = indexOf(kConversionWords, f[12]);
        unsigned bytes = 0;
        unsigned bits = 0;
        if (!toDouble(f[6], c.minimum) || !toDouble(f[7], c.maximum) || rawKind < 0 ||
            !toInteger(f[9], bytes) || (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) ||
            !toInteger(f[11], bits) || bits > 64 || conversion < 0) {
            error = "an mdf_channel line that cannot be read (" + c.name + ")";
            return false;
        }
        c.raw.kind = static_cast<mdf4::RawEncoding::Kind>(rawKind);
        c.raw.bytes = static_cast<uint8_t>(bytes);
        c.raw.bigEndian = f[10] == "1";
        c.raw.bitCount = static_cast<uint8_t>(bits);
        c.conversion.kind = static_cast<mdf4::Conversion::Kind>(conversion);
        size_t start = 0;
        while (start < f[13].size()) {
            const size_t comma = f[13].find(',', start);
            double v = 0;
            if (!toDouble(f[13].substr(start, comma - start), v)) {
                error = "an mdf_channel's conversion values cannot be read (" + c.name + ")";
                return false;
            }
            c.conversion.values.push_back(v);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        c.conversion.formula = f[14];
        c.conversion.defaultText = f[15];
        c.conversion.texts.assign(f.begin() + 16, f.end());
        file.groups.back().channels.push_back(std::move(c));
        return true;
    }
    error = "a line of the MDF description that cannot be read";
    return false;
}

}  // namespace xcptask
