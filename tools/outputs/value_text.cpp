#include "tools/outputs/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace xcptask {

size_t formatValue(char* out, bool isInteger, int32_t integerValue, double realValue,
                   bool wholeNumbers) {
    char* const end = out + kValueTextSize;
    std::to_chars_result r{};
    if (isInteger) {
        r = std::to_chars(out, end, integerValue);
    } else if (wholeNumbers && std::isfinite(realValue) && std::trunc(realValue) == realValue &&
               realValue >= -9223372036854775808.0 && realValue < 18446744073709551616.0) {
        // The exact integer the double holds: 1000000, not 1e+06.
        if (realValue < 0) {
            r = std::to_chars(out, end, static_cast<int64_t>(realValue));
        } else {
            r = std::to_chars(out, end, static_cast<uint64_t>(realValue));
        }
    } else {
        r = std::to_chars(out, end, realValue);
    }
    return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

std::string valueText(bool isInteger, int32_t integerValue, double realValue, bool wholeNumbers) {
    char text[kValueTextSize];
    return std::string(text, formatValue(text, isInteger, integerValue, realValue, wholeNumbers));
}

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The digits at the front of `text`, taken off it; nullopt when there are none.
std::optional<int> digitsAtFront(std::string_view& text) {
    int value = 0;
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        value = std::min(value * 10 + (text[n] - '0'), 1000);
        ++n;
    }
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

}  // namespace

std::optional<DisplayFormat> parseDisplayFormat(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 2 || text.front() != '%') return std::nullopt;
    text.remove_prefix(1);
    DisplayFormat format;
    const std::optional<int> width = digitsAtFront(text);
    if (width) format.width = std::min(*width, 40);
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        const std::optional<int> digits = digitsAtFront(text);
        if (!digits) return std::nullopt;
        format.digits = std::min(*digits, 17);
    } else if (!width) {
        return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;
    return format;
}

std::string displayText(std::string_view text, double physical, bool wholeNumbers,
                        const std::optional<DisplayFormat>& format, const std::string& plain) {
    if (!text.empty()) return std::string(text);
    if (!format) return plain;
    std::string number = plain;
    if (!wholeNumbers && format->digits >= 0 && std::isfinite(physical)) {
        char digits[400];
        std::snprintf(digits, sizeof digits, "%.*f", format->digits, physical);
        number = digits;
    }
    const auto width = static_cast<size_t>(format->width);
    if (number.size() < width) number.insert(0, width - number.size(), ' ');
    return number;
}

}  // namespace xcptask
