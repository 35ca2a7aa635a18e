#include "tools/task_program/option_numbers.h"

#include <charconv>
#include <cmath>

namespace xcptask {

std::string checkSeconds(const std::string& text) {
    double value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    const bool ok = ec == std::errc() && end == last && std::isfinite(value) && value >= 0;
    return ok ? "" : "must be a number of seconds, 0 or more";
}

std::string checkWholeNumber(const std::string& text, int64_t low, int64_t high,
                             const std::string& unit) {
    int64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last && value >= low && value <= high) return "";
    return "must be a whole number " + (unit.empty() ? std::string() : "of " + unit + " ") +
           "from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace xcptask
