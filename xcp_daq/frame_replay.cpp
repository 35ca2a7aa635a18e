// Frame replay: reads frame records, given as text, from the replay file.
//
// What the reader accepts, line by line (a line ends at a line feed or at the end of the file):
// - a count line: blanks, an optional sign and decimal digits, read as scanf reads "%d"; a line
//   without a number gives the count 0, a number beyond the range of int gives INT_MAX or INT_MIN;
//   the rest of the line is ignored;
// - a data line: up to sixteen values read as scanf reads "%hx" separated by single commas (blanks
//   before a value, an optional sign and 0x prefix, either letter case); each value gives its low
//   eight bits; reading stops at the first text that does not fit, and the rest of the line is
//   ignored.
// A line is read a character at a time from the stream's buffer and never stored, so neither a
// long line nor any byte in it can make the reader go beyond the line or the caller's vector.
// A file that ends inside its last record gives that record short, with a warning that names the
// record's first line.
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

#include "xcp_daq/frame_replay_internal.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_replay.h"
#include "xcp_daq/path_diagnostics.h"

namespace {

constexpr const char* SHIPPED_REPLAY_PATH = "/specs/api_xcp_frame_daq_data.txt";

// scanf reads at most this many values from one data line.
constexpr int MAX_VALUES_PER_LINE = 16;

// The replay path and its guard. Function-local statics, so that the seam works for callers that
// run during static initialisation too.
std::mutex& replayPathMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& replayPath() {
    static std::string path = SHIPPED_REPLAY_PATH;
    return path;
}

// Line feeds taken from the replay file since it was opened: the number of the line being read
// is one more. Control thread only, like the reader.
uint64_t lineFeedsRead = 0;

// The characters of one line of a stream, with one character of look-ahead.
class LineCursor {
public:
    static constexpr int END = -1;

    explicit LineCursor(std::ifstream& source) : stream(source), buffer(source.rdbuf()) {}

    // The next character of the line without taking it, or END once the line is over. The line
    // feed that ends the line is consumed; meeting the end of the file sets the stream's
    // end-of-file flag, as a line read with std::getline does.
    int peek() {
        if (ended) return END;
        const int c = buffer->sgetc();
        if (c == std::char_traits<char>::eof()) {
            stream.setstate(std::ios_base::eofbit);
            ended = true;
            return END;
        }
        if (c == '\n') {
            buffer->sbumpc();
            ++lineFeedsRead;
            ended = true;
            return END;
        }
        return c;
    }

    void take() { buffer->sbumpc(); }  // only after peek() gave a character of the line

    void skipRest() {
        while (peek() != END) take();
    }

    // scanf's white space (the C locale's isspace), skipped before a number.
    void skipBlanks() {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
             c = peek()) {
            take();
        }
    }

private:
    std::ifstream& stream;
    std::streambuf* buffer;
    bool ended = false;
};

int hexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal number as "%d" reads it; 0 when the line holds none.
int parseCount(LineCursor& line) {
    line.skipBlanks();
    bool negative = false;
    if (line.peek() == '+' || line.peek() == '-') {
        negative = line.peek() == '-';
        line.take();
    }
    int64_t magnitude = 0;
    bool any = false;
    for (int c = line.peek(); c >= '0' && c <= '9'; c = line.peek()) {
        any = true;
        // Kept just beyond the int range: enough to saturate, never to overflow.
        if (magnitude <= static_cast<int64_t>(INT_MAX) + 1) magnitude = magnitude * 10 + (c - '0');
        line.take();
    }
    if (!any) return 0;
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// One value as "%hx" reads it, reduced to its low eight bits. Like glibc's scanf it takes a "0x"
// even when no digit follows (the value is then 0): one character of look-ahead cannot give the
// "x" back. A value too large for unsigned long is ULONG_MAX, as strtoul makes it.
bool parseHexValue(LineCursor& line, uint8_t& out) {
    line.skipBlanks();
    bool negative = false;
    if (line.peek() == '+' || line.peek() == '-') {
        negative = line.peek() == '-';
        line.take();
    }
    uint64_t value = 0;
    bool overflow = false;
    bool any = false;
    if (line.peek() == '0') {
        any = true;
        line.take();
        if (line.peek() == 'x' || line.peek() == 'X') line.take();
    }
    for (int digit = hexDigitValue(line.peek()); digit >= 0; digit = hexDigitValue(line.peek())) {
        any = true;
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | static_cast<uint64_t>(digit);
        line.take();
    }
    if (!any) return false;
    if (overflow) {
        value = UINT64_MAX;
    } else if (negative) {
        value = ~value + 1;
    }
    out = static_cast<uint8_t>(value & 0xffu);
    return true;
}

// Appends the values of one data line to `frame`; returns how many.
int64_t readDataLine(LineCursor& line, std::vector<uint8_t>& frame) {
    int64_t values = 0;
    uint8_t value = 0;
    while (values < MAX_VALUES_PER_LINE && parseHexValue(line, value)) {
        frame.push_back(value);
        ++values;
        if (values == MAX_VALUES_PER_LINE || line.peek() != ',') break;
        line.take();
    }
    line.skipRest();
    return values;
}

// The file ended inside its last record: the record is handed out short, and said so, with the
// line where it begins, on standard error and in the debug log.
void warnCutRecord(uint64_t line, int announced, int64_t read) {
    const std::string text = "Replay file " + measlink_internal::replayFilePath() + ", line " +
                             std::to_string(line) +
                             ": the last record is cut: " + std::to_string(announced) +
                             " bytes announced, " + std::to_string(read) + " read\n";
    using measlink_internal::Category;
    using measlink_internal::Level;
    measlink_internal::toStandardError(Level::Warning, Category::Replay, text);
    measlink_internal::toDebugLog(Level::Warning, Category::Replay, text,
                                  measlink_internal::Flush::Yes);
}

}  // namespace

extern "C" void measlink_set_replay_path(const char* path) noexcept {
    try {
        std::lock_guard<std::mutex> guard(replayPathMutex());
        replayPath() = (path == nullptr || *path == '\0') ? SHIPPED_REPLAY_PATH : path;
    } catch (const std::exception& e) {
        measlink_internal::noteException("measlink_set_replay_path", e.what());
    }
}

std::string measlink_internal::replayFilePath() {
    std::lock_guard<std::mutex> guard(replayPathMutex());
    return replayPath();
}

bool measlink::openReadFrameData() {
    std::ifstream& file = appData.frameReadFile;
    if (file.is_open()) return true;
    // A successful open clears the stream's flags; a failed one sets its fail flag.
    file.open(measlink_internal::replayFilePath());
    if (file.is_open()) lineFeedsRead = 0;
    return file.is_open();
}

// A null frame gets nothing and leaves the file where it is.
int64_t measlink::readFrameData(std::vector<uint8_t>* frame, unsigned long /*unused*/) {
    std::ifstream& file = appData.frameReadFile;
    if (frame == nullptr || !file.is_open() || file.eof()) return 0;

    const uint64_t countLineNumber = lineFeedsRead + 1;
    int count = 0;
    int announced = 0;
    {
        LineCursor countLine(file);
        count = parseCount(countLine);
        announced = count;
        countLine.skipRest();
        // A count line cut off by the end of the file counts for nothing.
        if (file.eof()) count = 0;
    }

    // At least one data line per record, even for a count of 0 or less.
    int64_t total = 0;
    do {
        LineCursor dataLine(file);
        total += readDataLine(dataLine, *frame);
    } while (!file.eof() && count > total);
    if (file.eof() && announced > total) warnCutRecord(countLineNumber, announced, total);
    return total;
}
