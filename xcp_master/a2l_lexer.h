// The A2L file's words and strings, one file's text at a time (a2l_syntax.h says what a token
// is). Every token carries the name of the file it stands in and its line there, so that a
// message about a thing from an included file names that file.
#ifndef XCP_MASTER_A2L_LEXER_H
#define XCP_MASTER_A2L_LEXER_H

#include <optional>
#include <string>
#include <string_view>

#include "xcp_master/a2l_syntax.h"

namespace xcptask {

// Walks the text with a position and an end; every read is checked against the end. `text` and
// `file` must outlive the lexer, and `file` the tokens it gives.
class A2lLexer {
public:
    A2lLexer(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    // The next token, or nothing at the end of the text; an unterminated string or comment
    // throws A2lError.
    std::optional<A2lToken> next();

    const std::string& file() const { return file_; }

private:
    bool startsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    void skipBlanksAndComments();
    A2lToken readString();
    A2lToken readWord();

    std::string_view text_;
    const std::string& file_;
    size_t pos_ = 0;
    int line_ = 1;
};

}  // namespace xcptask

#endif
