#include "xcp_master/a2l_fields.h"

#include <charconv>

namespace xcptask {

A2lFieldReader::A2lFieldReader(const A2lBlock& block, const std::string& file)
    : tokens_(block.tokens()), block_(block), file_(block.file != nullptr ? *block.file : file) {}

const A2lToken& A2lFieldReader::take(const char* what) {
    if (atEnd()) {
        throw A2lError(file_, block_.line, block_.name + " ends before its " + std::string(what));
    }
    return *tokens_[pos_++];
}

std::string A2lFieldReader::word(const char* what) {
    const A2lToken& t = take(what);
    if (t.kind != A2lToken::Kind::Word) {
        throw A2lError(t, file_, block_.name + ": " + what + " must not be a string");
    }
    return t.text;
}

std::string A2lFieldReader::string(const char* what) {
    const A2lToken& t = take(what);
    if (t.kind != A2lToken::Kind::String) {
        throw A2lError(
            t, file_,
            block_.name + ": " + what + " must be a string in double quotes, not " + t.text);
    }
    return t.text;
}

double A2lFieldReader::real(const char* what) {
    const A2lToken& t = take(what);
    double value = 0.0;
    if (t.kind != A2lToken::Kind::Word || !parseReal(t.text, value)) {
        throw A2lError(t, file_, block_.name + ": " + what + " is not a number: " + t.text);
    }
    return value;
}

uint64_t A2lFieldReader::unsignedNumber(const char* what, uint64_t maximum) {
    const A2lToken& t = take(what);
    uint64_t value = 0;
    if (t.kind != A2lToken::Kind::Word || !parseUnsigned(t.text, value) || value > maximum) {
        throw A2lError(t, file_,
                       block_.name + ": " + what + " is not an integer from 0 to " +
                           std::to_string(maximum) + ": " + t.text);
    }
    return value;
}

std::optional<uint64_t> A2lFieldReader::optionalUnsigned(uint64_t maximum) {
    if (atEnd() || tokens_[pos_]->kind != A2lToken::Kind::Word) return std::nullopt;
    uint64_t value = 0;
    if (!parseUnsigned(tokens_[pos_]->text, value) || value > maximum) return std::nullopt;
    ++pos_;
    return value;
}

bool A2lFieldReader::parseUnsigned(const std::string& text, uint64_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const auto [end, ec] = std::from_chars(first, last, value, base);
    return ec == std::errc() && end == last;
}

bool A2lFieldReader::parseReal(const std::string& text, double& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string magnitude = negative ? text.substr(1) : text;
    if (magnitude.size() > 2 && magnitude[0] == '0' &&
        (magnitude[1] == 'x' || magnitude[1] == 'X')) {
        uint64_t u = 0;
        if (!parseUnsigned(magnitude, u)) return false;
        value = negative ? -static_cast<double>(u) : static_cast<double>(u);
        return true;
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

}  // namespace xcptask
