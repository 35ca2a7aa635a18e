// The CSV file of decoded values that xcp_task --csv and measlink_replay --csv write, read the
// way a script would: the header "time_ns,daq,name,value,unit", then one line per value, fields
// quoted as RFC 4180 has them (a field holding a comma, a quote or a line end in quotes, its
// quotes doubled), every line ended by "\n". Anything else is an error that names the file, the
// line and what is wrong with it.
#ifndef MEASLINK_TESTS_CSV_FILE_H
#define MEASLINK_TESTS_CSV_FILE_H

#include <charconv>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

inline constexpr const char* kValueCsvHeader = "time_ns,daq,name,value,unit";

struct CsvError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `text` whole as a number of type T, or false.
template <typename T>
bool parseWhole(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

struct CsvRow {
    int64_t timeNs = 0;
    int daq = 0;  // -1 for a value of a signal the recorder was not told about
    std::string name;
    std::string value;  // as written
    std::string unit;
    size_t line = 0;  // 1 is the header

    // The value as a number; throws CsvError when the text is not one, whole.
    double number() const {
        double v = 0;
        if (!parseWhole(value, v)) {
            throw CsvError("CSV line " + std::to_string(line) + ": value \"" + value +
                           "\" is not a number");
        }
        return v;
    }
};

// How the file may end. A run that was killed can leave its last line without its line end
// (or, killed at once, not even the whole header); only a file that may be cut short is read
// up to there.
enum class CsvEnd { Whole, MayBeCutShort };

// Calls `take` for each line of values in file order. Returns what a cut-short file left after
// its last whole line (empty for a whole file). Throws CsvError on anything malformed.
inline std::string forEachCsvRow(const std::string& path, CsvEnd end,
                                 const std::function<void(const CsvRow&)>& take) {
    const std::string text = readFile(path);
    size_t at = 0;
    size_t line = 1;
    auto fail = [&](const std::string& what, size_t from) {
        const size_t lineEnd = text.find('\n', from);
        throw CsvError(
            path + ":" + std::to_string(line) + ": " + what + ": \"" +
            text.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from) +
            "\"");
    };

    const std::string header = std::string(kValueCsvHeader) + "\n";
    if (text.compare(0, header.size(), header) != 0) {
        const bool partOfHeader = text.size() < header.size() && header.starts_with(text);
        if (end == CsvEnd::MayBeCutShort && partOfHeader) return text;
        fail("not the header " + std::string(kValueCsvHeader), 0);
    }
    at = header.size();

    std::vector<std::string> fields;
    while (at < text.size()) {
        ++line;
        const size_t lineStart = at;
        fields.clear();
        bool ended = false;  // the line end was read
        while (!ended) {
            std::string field;
            if (at < text.size() && text[at] == '"') {
                ++at;
                for (;;) {
                    if (at >= text.size()) break;
                    if (text[at] == '"') {
                        if (at + 1 < text.size() && text[at + 1] == '"') {
                            field += '"';
                            at += 2;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    field += text[at++];
                }
                if (at >= text.size()) break;  // cut short inside or right after the quotes
                if (text[at] != ',' && text[at] != '\n')
                    fail("text after a closing quote", lineStart);
            } else {
                while (at < text.size() && text[at] != ',' && text[at] != '\n') {
                    if (text[at] == '"' || text[at] == '\r') {
                        fail("a quote or carriage return in an unquoted field", lineStart);
                    }
                    field += text[at++];
                }
                if (at >= text.size()) break;
            }
            fields.push_back(std::move(field));
            ended = text[at] == '\n';
            ++at;
        }
        if (!ended) {
            if (end == CsvEnd::MayBeCutShort) return text.substr(lineStart);
            fail("no line end at the end of the file", lineStart);
        }
        if (fields.size() != 5) fail(std::to_string(fields.size()) + " fields, not 5", lineStart);
        CsvRow row;
        row.line = line;
        if (!parseWhole(fields[0], row.timeNs)) fail("time_ns is not a whole number", lineStart);
        if (!parseWhole(fields[1], row.daq)) fail("daq is not a whole number", lineStart);
        if (fields[2].empty()) fail("no name", lineStart);
        if (fields[3].empty()) fail("no value", lineStart);
        row.name = std::move(fields[2]);
        row.value = std::move(fields[3]);
        row.unit = std::move(fields[4]);
        take(row);
    }
    return "";
}

// Every line of values of a whole file.
inline std::vector<CsvRow> readValueCsv(const std::string& path) {
    std::vector<CsvRow> rows;
    forEachCsvRow(path, CsvEnd::Whole, [&](const CsvRow& row) { rows.push_back(row); });
    return rows;
}

}  // namespace test_support

#endif
