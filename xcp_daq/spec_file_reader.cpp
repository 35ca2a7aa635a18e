// The measurement spec file reader, and the two small operations that go with it.
//
// The spec file comes from outside and is read through the host runtime's line reader and
// tokenizer. What the reader accepts: the sections "@REG_NAME", "@XCP_SERVER", "@A2L_FILE",
// "@A2L_FILEPATH" and "@LIST1" to "@LIST4", each found by its keyword line; everything else in the
// file is ignored. Every value is cut to the field that receives it (registered name 49
// characters, A2L file name and directory 255, variable name 79, attribute 16); lines are cut at
// 1023 characters by the line reader. Only a regular file is read; anything else is refused as a
// file that cannot be opened. Whatever the bytes, a read ends with the lists holding
// matching variable records and names. File content is only ever written as a value, never used
// as a format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/tovrix_host.h"
#include "xcp_daq/diagnostics.h"
#include "xcp_daq/measlink.h"

extern "C" {
char Registered_name[50];
// Weak, so that a task program may bring its own definitions; nothing here reads them.
__attribute__((weak)) int16_t Spec_file_line_count = 0;
__attribute__((weak)) int16_t Override_enable = 0;
}

namespace {

constexpr int kMaxTokens = 4;
// The host tokenizer's mode argument for spec file lines.
constexpr int kParseMode = 6;
constexpr std::size_t kRegisteredNameLimit = sizeof Registered_name - 1;  // 49
constexpr std::size_t kA2lLimit = 255;
constexpr std::size_t kVarNameLimit = sizeof tvxVarInfo::varName - 1;  // 79
constexpr std::size_t kAttributeLimit = sizeof tvxVarInfo::attribute;  // 16, unterminated

using measlink_internal::Category;
using measlink_internal::debugLogEnabled;
using measlink_internal::Flush;
using measlink_internal::Level;

// Lines of the spec reader: some leave their line end to the next line and end in a blank.
void toDebugLog(Level level, const std::string& bytes) {
    measlink_internal::toDebugLog(level, Category::SpecFile, bytes, Flush::No);
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using SpecFile = std::unique_ptr<FILE, FileCloser>;

// One line of the file and its tokens, in the sizes that the host's reader and tokenizer write.
struct LineBuffers {
    char line[TVX_LINE_SIZE] = {};
    char tokens[kMaxTokens][TVX_LINE_SIZE] = {};

    // A line that the host left without a terminator is still read as a text of at most 1023.
    const char* text() {
        line[TVX_LINE_SIZE - 1] = '\0';
        return line;
    }
    bool startsWithDollar() { return text()[0] == '$'; }

    // Tokens are cleared first, so no token of an earlier line is ever taken for one of this.
    int split(const char* delimiters = nullptr) {
        std::memset(tokens, 0, sizeof tokens);
        short word = 0;
        const int count =
            delimiters == nullptr
                ? parse_line(text(), kMaxTokens, TVX_LINE_SIZE, kParseMode, tokens, &word)
                : parse_line_delim(text(), kMaxTokens, TVX_LINE_SIZE, kParseMode, tokens, &word,
                                   delimiters);
        for (auto& token : tokens) token[TVX_LINE_SIZE - 1] = '\0';
        if (count < 0) return 0;
        return count < kMaxTokens ? count : kMaxTokens;
    }
};

std::string cut(const char* text, std::size_t limit) {
    return std::string(text, ::strnlen(text, limit));
}

// A decimal integer as atoi reads one, except that a value outside int gives 0 instead of
// undefined behaviour.
int decimalOrZero(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

void readRegisteredName(FILE* file, LineBuffers& buffers) {
    if (get_1st_line(file, buffers.line, "@REG_NAME") <= 0 || buffers.startsWithDollar()) return;
    if (buffers.split() < 1) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning,
                       std::string("@REG_NAME") + " expected, but found " + buffers.text() + ' ');
        }
        return;
    }
    const std::string name = cut(buffers.tokens[0], kRegisteredNameLimit);
    std::memset(Registered_name, 0, sizeof Registered_name);
    std::memcpy(Registered_name, name.data(), name.size());
    appData.registeredName = name;
}

bool readServer(FILE* file, LineBuffers& buffers) {
    if (get_1st_line(file, buffers.line, "@XCP_SERVER") < 0) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Error,
                       std::string("@XCP_SERVER") + " expected, but found " + buffers.text() + ' ');
        }
        return false;
    }
    const int count = buffers.split(" ,:\t\n");
    appData.xcpServerHost = count >= 1 ? buffers.tokens[0] : "";
    appData.xcpServerPort = count >= 2 ? decimalOrZero(buffers.tokens[1]) : 0;
    return true;
}

// "@A2L_FILE" takes a value line that begins with "$" like any other; "@A2L_FILEPATH" does not.
void readA2lValue(FILE* file, LineBuffers& buffers, const char* keyword, bool dollarIsMissing,
                  std::string& target) {
    if (get_1st_line(file, buffers.line, keyword) <= 0 ||
        (dollarIsMissing && buffers.startsWithDollar())) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning,
                       std::string(keyword) + " expected found " + buffers.text() + ' ');
        }
        return;
    }
    if (buffers.split() >= 1) target = cut(buffers.tokens[0], kA2lLimit);
}

void readListLine(xcpDAQList& list, int listIndex, int tokenCount, const LineBuffers& buffers) {
    if (tokenCount < 3) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning,
                       "Expected at least 3 tokens on received " + std::to_string(tokenCount) +
                           " after " + (listIndex > 0 ? "@LIST" + std::to_string(listIndex) : "") +
                           '\n');
        }
        return;
    }
    ++appData.daqCount;
    list.daqName = buffers.tokens[0];
    const std::string resource = buffers.tokens[1];
    if (resource == "DAQ" || resource == "STIM") {
        list.resource = resource;
    } else {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning,
                       "Incorrect Resource choice: DAQ or STIM? found " + resource + '\n');
            toDebugLog(Level::Info, "Defaulting to DAQ\n");
        }
        list.resource = "DAQ";
    }
    list.triggerName = buffers.tokens[2];
}

// Returns whether a record was stored.
bool readVariableLine(xcpDAQList& list, LineBuffers& buffers) {
    const int count = buffers.split();
    if (count < 3) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning,
                       "Expected 3 tokens only received " + std::to_string(count) + '\n');
        }
        return false;
    }
    tvxVarInfo record{};
    const char* attribute = buffers.tokens[1];
    std::memcpy(record.attribute, attribute, ::strnlen(attribute, kAttributeLimit));
    const char* name =
        std::strcmp(buffers.tokens[2], "-") == 0 ? buffers.tokens[0] : buffers.tokens[2];
    std::memcpy(record.varName, name, ::strnlen(name, kVarNameLimit));
    record.option = count >= 4 ? decimalOrZero(buffers.tokens[3]) : 2;

    // Name first: if the record cannot be appended, the name is taken back, so the two stay
    // matched.
    list.variableNames.names.emplace_back(record.varName);
    try {
        list.tvxVars.push_back(record);
    } catch (...) {
        list.variableNames.names.pop_back();
        throw;
    }
    return true;
}

// Reads one list section; returns the number of variable records stored.
int readList(FILE* file, LineBuffers& buffers, int listIndex) {
    const std::string keyword = "@LIST" + std::to_string(listIndex + 1);
    if (get_1st_line(file, buffers.line, keyword.c_str()) < 0) return 0;
    // An empty section: nothing to store, and the lines after its "$" belong to no list.
    if (buffers.startsWithDollar()) return 0;

    xcpDAQList& list = appData.daqList[listIndex];
    readListLine(list, listIndex, buffers.split(), buffers);

    int stored = 0;
    for (;;) {
        const short result = get_next_line(file, buffers.line);
        if (result < 0 || buffers.startsWithDollar()) break;
        if (readVariableLine(list, buffers)) ++stored;
        if (result == 0) break;
    }
    return stored;
}

// Only a regular file is read: a character device (/dev/zero) would be read for ever, and opening
// a FIFO would wait for a writer. The type is taken from what was opened, without blocking.
FILE* openRegularFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

int measlink::readSpecs(const char* path) {
    SpecFile file(path != nullptr ? openRegularFile(path) : nullptr);
    if (!file) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Error,
                       std::string("couldn't open spec_file -") + (path != nullptr ? path : ""));
        }
        return 0;
    }

    // 5 KB of line and token buffers: kept off the caller's stack.
    auto buffers = std::make_unique<LineBuffers>();
    readRegisteredName(file.get(), *buffers);
    if (!readServer(file.get(), *buffers)) return 0;
    readA2lValue(file.get(), *buffers, "@A2L_FILE", false, appData.a2lFileName);
    readA2lValue(file.get(), *buffers, "@A2L_FILEPATH", true, appData.a2lFilePath);

    int stored = 0;
    for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) stored += readList(file.get(), *buffers, i);

    if (debugLogEnabled()) {
        toDebugLog(Level::Info, " Found Measurements: " + std::to_string(stored) + '\n');
    }
    return 1;
}

bool measlink::setSpecFileName(const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    appData.specFileName = name;
    appData.specFilePath = path;
    if (appData.specFile.is_open()) appData.specFile.close();
    appData.specFile.clear();
    appData.specFile.open(appData.specFilePath + appData.specFileName);
    return appData.specFile.is_open();
}

void measlink::getMeasurementInfoFromSpecs(int daqList, getMeasurementArgs* out) {
    if (out == nullptr || daqList < 0 || daqList >= MAX_NUMBER_DAQ_LISTS) return;
    const xcpDAQList& list = appData.daqList[daqList];
    out->resource = list.resource;
    out->triggerName = list.triggerName;
    out->variableNames = list.variableNames;
}
