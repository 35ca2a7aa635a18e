// How a measured value is written wherever a user reads it (the CSV, the live table): a value
// of a whole-number measurement as an integer, digit for digit, even when its host variable is
// real (a 32-bit unsigned or a 64-bit counter); any other value as the shortest text that reads
// back as the same double.
#ifndef OUTPUTS_VALUE_TEXT_H
#define OUTPUTS_VALUE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xcptask {

// The longest text formatValue writes: a double's shortest form ("-1.2345678901234567e-308").
inline constexpr size_t kValueTextSize = 32;

// Writes the value into out (at least kValueTextSize bytes) without a terminator; returns the
// length. wholeNumbers: the measurement's every value is an integer (an integer data type
// through a conversion with whole factor and offset).
size_t formatValue(char* out, bool isInteger, int32_t integerValue, double realValue,
                   bool wholeNumbers);

std::string valueText(bool isInteger, int32_t integerValue, double realValue, bool wholeNumbers);

// An A2L display format, "%Length.Layout": at least `width` characters, `digits` after the point.
struct DisplayFormat {
    int width = 0;
    int digits = -1;  // -1: not given
};

// "%8.3", "%8" or "%.3" (blanks around it allowed); nullopt for an empty or other text. Widths
// above 40 and more than 17 digits are taken as 40 and 17.
std::optional<DisplayFormat> parseDisplayFormat(std::string_view text);

// How the live table and the web view show a value: its text when it has one (a verbal
// conversion's); else, with a format, the physical value with the format's digits after the
// point, at least its width wide (right-aligned) - a whole-number measurement's values as the
// integers they are, for there are no digits after their point; else `plain`.
std::string displayText(std::string_view text, double physical, bool wholeNumbers,
                        const std::optional<DisplayFormat>& format, const std::string& plain);

}  // namespace xcptask

#endif
