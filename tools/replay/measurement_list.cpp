// What the reader accepts: lines of blank-separated fields; '#' starts a comment that runs to the
// end of the line; blank lines are skipped. Every number must be the whole field and in range;
// anything else ends the reading with an error that names the line.
#include "tools/replay/measurement_list.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "xcp_master/conversion_record.h"

namespace replay {

namespace {

bool toInt(const std::string& field, int base, long minimum, long maximum, long& out) {
    if (field.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(field.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value < minimum || value > maximum) return false;
    out = value;
    return true;
}

bool toDouble(const std::string& field, double& out) {
    if (field.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(field.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::optional<int> kindNamed(const std::string& word) {
    if (word == "integer") return TVX_KIND_INTEGER;
    if (word == "real") return TVX_KIND_REAL;
    if (word == "double") return TVX_KIND_DOUBLE;
    return std::nullopt;
}

std::optional<measurementDataType> dataTypeNamed(const std::string& word) {
    if (word == "unsigned") return MEASUREMENT_UNSIGNED;
    if (word == "signed") return MEASUREMENT_SIGNED;
    if (word == "float32") return MEASUREMENT_FLOAT32;
    if (word == "float64") return MEASUREMENT_FLOAT64;
    return std::nullopt;
}

// Fields 1 to 11 are required; 12 (kind) and 13 (data type) are optional.
std::string parseLine(const std::vector<std::string>& fields, MeasurementLine& line) {
    if (fields.size() < 11 || fields.size() > 13) {
        return "expected 11 to 13 fields, found " + std::to_string(fields.size());
    }
    long number = 0;
    line.name = fields[0];
    if (!toInt(fields[1], 10, 0, MAX_NUMBER_DAQ_LISTS - 1, number)) return "bad DAQ list number";
    line.daqList = static_cast<int>(number);
    if (!toInt(fields[2], 0, 0, 0xBF, number)) return "bad ODT number (0 to 191)";
    line.odt = static_cast<int>(number);
    if (!toInt(fields[3], 10, 0, INT_MAX, number)) return "bad entry number";
    line.entry = static_cast<int>(number);
    if (!toInt(fields[4], 10, 1, 8, number)) return "bad size (1 to 8 bytes)";
    line.size = static_cast<int>(number);
    if (!toInt(fields[5], 0, 0, 0xFF, number)) return "bad mode (0 to 255)";
    line.mode = static_cast<unsigned char>(number);
    if (!toDouble(fields[6], line.factor)) return "bad factor";
    if (!toDouble(fields[7], line.offset)) return "bad offset";
    if (!toInt(fields[8], 10, INT_MIN, INT_MAX, number)) return "bad byte order";
    line.byteOrder = static_cast<int>(number);
    if (!toDouble(fields[9], line.minimum)) return "bad minimum";
    if (!toDouble(fields[10], line.maximum)) return "bad maximum";
    if (fields.size() > 11) {
        const auto kind = kindNamed(fields[11]);
        if (!kind) return "bad kind '" + fields[11] + "' (integer, real or double)";
        line.kind = *kind;
    }
    if (fields.size() > 12) {
        line.dataType = dataTypeNamed(fields[12]);
        if (!line.dataType) {
            return "bad data type '" + fields[12] + "' (unsigned, signed, float32 or float64)";
        }
    }
    return "";
}

}  // namespace

// "csv NAME whole|real [UNIT]"; the unit is the rest of the raw line, trimmed.
std::string parseCsvLine(const std::string& text, MeasurementList& list) {
    std::istringstream words(text);
    std::string keyword, name, values;
    words >> keyword >> name >> values;
    if (name.empty() || (values != "whole" && values != "real")) {
        return "a csv line takes a name, whole or real, and a unit";
    }
    std::string unit;
    std::getline(words, unit);
    const std::size_t first = unit.find_first_not_of(" \t");
    const std::size_t last = unit.find_last_not_of(" \t\r");
    unit = first == std::string::npos ? "" : unit.substr(first, last - first + 1);
    list.csv[name] = CsvColumns{values == "whole", unit};
    return "";
}

bool readMeasurementList(std::istream& in, MeasurementList& list, std::string& error) {
    std::vector<MeasurementLine>& lines = list.lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        const std::size_t start = text.find_first_not_of(" \t");
        if (text.starts_with("mdf_")) {
            if (!text.empty() && text.back() == '\r') text.pop_back();
            list.mdf.push_back(text);
            continue;
        }
        if (start != std::string::npos && text.compare(start, 3, "csv") == 0 &&
            (start + 3 == text.size() || text[start + 3] == ' ' || text[start + 3] == '\t')) {
            const std::string problem = parseCsvLine(text, list);
            if (!problem.empty()) {
                error = "line " + std::to_string(number) + ": " + problem;
                return false;
            }
            continue;
        }
        if (xcptask::isConversionRecordLine(text)) {
            // Their texts may hold '#' and blanks: read whole, as they were written.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            std::string problem;
            if (!xcptask::readConversionRecordLine(text, list.conversions, problem)) {
                error = "line " + std::to_string(number) + ": " + problem;
                return false;
            }
            continue;
        }
        const std::size_t comment = text.find('#');
        if (comment != std::string::npos) text.erase(comment);
        std::istringstream words(text);
        std::vector<std::string> fields;
        for (std::string field; words >> field;) fields.push_back(field);
        if (fields.empty()) continue;
        if (fields[0] == "time_base") {
            if (fields.size() != 2) {
                error = "line " + std::to_string(number) + ": time_base takes one value";
                return false;
            }
            list.timeBase = fields[1];
            continue;
        }
        MeasurementLine line;
        const std::string problem = parseLine(fields, line);
        if (!problem.empty()) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

}  // namespace replay
