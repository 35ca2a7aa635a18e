// Line reader and tokenizer of the stand-in for the host's text-file helpers.
//
// Lines are read up to the next line feed, which is consumed; a carriage return before it is
// dropped. The buffer receives at most TVX_LINE_SIZE - 1 characters and is always terminated;
// the rest of a longer line is skipped, never returned as a further line. The line feed is not
// kept in the buffer.
//
// get_1st_line searches from the start of the file, so a missing section does not hide the ones
// after it, and sections may stand in any order.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/standin/standin_state.h"
#include "host/tovrix_host.h"

namespace {

enum class LineEnd { Newline, EndOfFile, Nothing };

LineEnd readLine(FILE* file, char* line) {
    std::size_t length = 0;
    bool readAny = false;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        readAny = true;
        if (c == '\n') break;
        if (length < TVX_LINE_SIZE - 1) line[length++] = static_cast<char>(c);
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    if (c == '\n') return LineEnd::Newline;
    return readAny ? LineEnd::EndOfFile : LineEnd::Nothing;
}

short resultOf(LineEnd end) {
    switch (end) {
        case LineEnd::Newline:
            return 1;
        case LineEnd::EndOfFile:
            return 0;
        default:
            return -1;
    }
}

// First blank-separated word of a line equals the keyword.
bool isKeywordLine(const char* line, const char* keyword) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    const std::size_t keywordLength = std::strlen(keyword);
    if (keywordLength == 0 || std::strncmp(p, keyword, keywordLength) != 0) return false;
    const char after = p[keywordLength];
    return after == '\0' || after == ' ' || after == '\t';
}

int tokenize(const char* line, int maxTokens, int tokenSize, char tokens[][TVX_LINE_SIZE],
             short* word, const char* delimiters) {
    if (line == nullptr || tokens == nullptr || maxTokens <= 0) {
        if (word != nullptr) *word = 0;
        return 0;
    }
    const std::size_t limit =
        static_cast<std::size_t>(tokenSize > 0 && tokenSize < TVX_LINE_SIZE ? tokenSize
                                                                            : TVX_LINE_SIZE) -
        1;
    int stored = 0;
    int found = 0;
    const char* p = line;
    for (;;) {
        p += std::strspn(p, delimiters);
        if (*p == '\0') break;
        const std::size_t length = std::strcspn(p, delimiters);
        if (stored < maxTokens) {
            const std::size_t kept = length < limit ? length : limit;
            std::memcpy(tokens[stored], p, kept);
            tokens[stored][kept] = '\0';
            ++stored;
        }
        if (found < 32767) ++found;
        p += length;
    }
    if (word != nullptr) *word = static_cast<short>(found);
    return stored;
}

}  // namespace

using namespace tovrix_standin;

extern "C" {

TOVRIX_STANDIN_API short get_1st_line(FILE* file, char* line, const char* keyword) {
    detail::note_call("get_1st_line(" + detail::quoted(keyword) + ")");
    if (file == nullptr || line == nullptr || keyword == nullptr) return -1;
    std::rewind(file);
    for (;;) {
        const LineEnd end = readLine(file, line);
        if (end == LineEnd::Nothing) break;
        if (isKeywordLine(line, keyword)) return resultOf(readLine(file, line)) >= 0 ? 1 : 0;
        if (end == LineEnd::EndOfFile) break;
    }
    line[0] = '\0';
    return -1;
}

TOVRIX_STANDIN_API short get_next_line(FILE* file, char* line) {
    if (file == nullptr || line == nullptr) return -1;
    return resultOf(readLine(file, line));
}

TOVRIX_STANDIN_API int parse_line(const char* line, int maxTokens, int tokenSize, int,
                                  char tokens[][TVX_LINE_SIZE], short* word) {
    return tokenize(line, maxTokens, tokenSize, tokens, word, " \t\r\n,");
}

TOVRIX_STANDIN_API int parse_line_delim(const char* line, int maxTokens, int tokenSize, int,
                                        char tokens[][TVX_LINE_SIZE], short* word,
                                        const char* delimiters) {
    return tokenize(line, maxTokens, tokenSize, tokens, word,
                    delimiters != nullptr ? delimiters : " \t\r\n,");
}

}  // extern "C"
