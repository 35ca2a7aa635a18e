// The fields of one A2L block, read in order: the fixed ones by what they are (a word, a string
// in double quotes, a number), with the block's file and line in every error.
#ifndef XCP_MASTER_A2L_FIELDS_H
#define XCP_MASTER_A2L_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "xcp_master/a2l_syntax.h"

namespace xcptask {

class A2lFieldReader {
public:
    // `file` names the block's file where the block does not know its own (made by hand).
    A2lFieldReader(const A2lBlock& block, const std::string& file);

    bool atEnd() const { return pos_ >= tokens_.size(); }
    size_t position() const { return pos_; }

    // The next token; an error when the block has ended before its `what`.
    const A2lToken& take(const char* what);
    std::string word(const char* what);
    std::string string(const char* what);
    double real(const char* what);
    uint64_t unsignedNumber(const char* what, uint64_t maximum);
    // The next token when it is a word that parses as an unsigned integer of at most `maximum`;
    // else nothing is taken.
    std::optional<uint64_t> optionalUnsigned(
        uint64_t maximum = std::numeric_limits<uint64_t>::max());

    // A decimal or 0x-hexadecimal unsigned integer, the whole text.
    static bool parseUnsigned(const std::string& text, uint64_t& value);
    // A real number; limits are sometimes written in hexadecimal, with a sign.
    static bool parseReal(const std::string& text, double& value);

private:
    std::vector<const A2lToken*> tokens_;
    const A2lBlock& block_;
    const std::string& file_;
    size_t pos_ = 0;
};

}  // namespace xcptask

#endif
