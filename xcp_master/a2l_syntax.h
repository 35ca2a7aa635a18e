// The A2L file's syntax: tokens and the tree of /begin ... /end blocks.
//
// Accepted: words (keywords, identifiers, numbers: any run of characters other than blanks, line
// ends and double quotes), strings in double quotes (escapes \" \\ \n \t \r \' and a doubled "" for
// a quote; other backslash pairs are kept as written; a string may span lines), comments /* ... */
// and // to the end of the line, and blocks "/begin NAME ... /end NAME" nested to any depth.
// Every block is kept, known or not, so that a reader takes what it needs and passes over the
// rest. /include splices another file's tokens in (a2l_include.h). Errors (an unterminated string
// or comment, an /end that does not match, a /begin without its /end, nesting deeper than
// kMaxDepth, an /include that cannot be read or closes a cycle) throw A2lError naming the file
// and line: the included file's own where the thing stands in one.
#ifndef XCP_MASTER_A2L_SYNTAX_H
#define XCP_MASTER_A2L_SYNTAX_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xcptask {

struct A2lToken;

class A2lError : public std::runtime_error {
public:
    // what() reads "<file>:<line>: <message>".
    A2lError(const std::string& file, int line, const std::string& message);
    // At a token's or a block's own file and line; `fallback` names the file where it has none.
    A2lError(const A2lToken& at, const std::string& fallback, const std::string& message);
};

// Laid out so that the file costs no more room: kind and line share the first 8 bytes. A large
// A2L file has millions of tokens.
struct A2lToken {
    enum class Kind : uint8_t { Word, String };
    Kind kind = Kind::Word;
    int line = 0;
    std::string text;                   // a string's text without its quotes, escapes resolved
    const std::string* file = nullptr;  // the file it stands in; null where made by hand
};

struct A2lBlock;

// One element of a block's body: a token or a nested block.
struct A2lItem {
    A2lToken token;                   // when block is null
    std::unique_ptr<A2lBlock> block;  // a nested /begin ... /end
};

struct A2lBlock {
    std::string name;                   // the keyword after /begin; empty for the file's top level
    int line = 0;                       // line of the /begin
    const std::string* file = nullptr;  // the file of the /begin
    std::vector<A2lItem> items;
    // The top level's only: the names of the files read, which `file` of every token and block
    // points to.
    std::vector<std::unique_ptr<std::string>> sources;

    // The tokens of the body in order, nested blocks left out.
    std::vector<const A2lToken*> tokens() const;
    // The nested blocks of the given name, in order.
    std::vector<const A2lBlock*> children(std::string_view blockName) const;
};

// A deeper nesting is refused rather than recursed into: a hostile file must not exhaust the stack.
inline constexpr int kMaxA2lDepth = 64;

// Reads an included file of at most `limit` bytes into `text`; returns "" when it was read, else
// why it could not be (a2l_include.h gives the one that reads the file system).
using A2lIncludeSource =
    std::function<std::string(const std::string& path, uint64_t limit, std::string& text)>;

// Parses the whole text; `file` names the source in error messages and is the place relative
// includes are taken from. Included files are read through `includes`, or from the file system
// when it is empty.
A2lBlock parseA2lText(std::string_view text, const std::string& file,
                      const A2lIncludeSource& includes = {});

}  // namespace xcptask

#endif
