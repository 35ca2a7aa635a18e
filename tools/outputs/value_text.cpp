#include "tools/outputs/value_text.h"

#include <charconv>
#include <cmath>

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

}  // namespace xcptask
