// How a measured value is written wherever a user reads it (the CSV, the live table): a value
// of a whole-number measurement as an integer, digit for digit, even when its host variable is
// real (a 32-bit unsigned or a 64-bit counter); any other value as the shortest text that reads
// back as the same double.
#ifndef OUTPUTS_VALUE_TEXT_H
#define OUTPUTS_VALUE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace xcptask {

// The longest text formatValue writes: a double's shortest form ("-1.2345678901234567e-308").
inline constexpr size_t kValueTextSize = 32;

// Writes the value into out (at least kValueTextSize bytes) without a terminator; returns the
// length. wholeNumbers: the measurement's every value is an integer (an integer data type
// through a conversion with whole factor and offset).
size_t formatValue(char* out, bool isInteger, int32_t integerValue, double realValue,
                   bool wholeNumbers);

std::string valueText(bool isInteger, int32_t integerValue, double realValue, bool wholeNumbers);

}  // namespace xcptask

#endif
