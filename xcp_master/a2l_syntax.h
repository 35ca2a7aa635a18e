// The A2L file's syntax: tokens and the tree of /begin ... /end blocks.
//
// Accepted: words (keywords, identifiers, numbers: any run of characters other than blanks, line
// ends and double quotes), strings in double quotes (escapes \" \\ \n \t \r \' and a doubled "" for
// a quote; other backslash pairs are kept as written; a string may span lines), comments /* ... */
// and // to the end of the line, and blocks "/begin NAME ... /end NAME" nested to any depth.
// Every block is kept, known or not, so that a reader takes what it needs and passes over the
// rest. Errors (an unterminated string or comment, an /end that does not match, a /begin without
// its /end, nesting deeper than kMaxDepth) throw A2lError naming the file and line.
#ifndef XCP_MASTER_A2L_SYNTAX_H
#define XCP_MASTER_A2L_SYNTAX_H

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xcptask {

class A2lError : public std::runtime_error {
public:
    // what() reads "<file>:<line>: <message>".
    A2lError(const std::string& file, int line, const std::string& message);
};

struct A2lToken {
    enum class Kind { Word, String };
    Kind kind = Kind::Word;
    std::string text;  // a string's text without its quotes, escapes resolved
    int line = 0;
};

struct A2lBlock;

// One element of a block's body: a token or a nested block.
struct A2lItem {
    A2lToken token;                   // when block is null
    std::unique_ptr<A2lBlock> block;  // a nested /begin ... /end
};

struct A2lBlock {
    std::string name;  // the keyword after /begin; empty for the file's top level
    int line = 0;      // line of the /begin
    std::vector<A2lItem> items;

    // The tokens of the body in order, nested blocks left out.
    std::vector<const A2lToken*> tokens() const;
    // The nested blocks of the given name, in order.
    std::vector<const A2lBlock*> children(std::string_view blockName) const;
};

// A deeper nesting is refused rather than recursed into: a hostile file must not exhaust the stack.
inline constexpr int kMaxA2lDepth = 64;

// Parses the whole text; `file` names the source in error messages.
A2lBlock parseA2lText(std::string_view text, const std::string& file);

}  // namespace xcptask

#endif
