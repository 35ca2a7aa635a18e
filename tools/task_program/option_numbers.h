// The numeric command-line options: what a valid value looks like and the message for one that
// is not. The messages say what is wanted, in words, rather than a range of doubles.
#ifndef TASK_PROGRAM_OPTION_NUMBERS_H
#define TASK_PROGRAM_OPTION_NUMBERS_H

#include <cstdint>
#include <string>

namespace xcptask {

// A finite number of seconds, 0 or more ("2", "0.5", "1e1"); nan, inf, negatives and text are
// refused. Returns the problem ("must be a number of seconds, 0 or more"), or "" when fine.
std::string checkSeconds(const std::string& text);

// A whole number from `low` to `high`, in `unit` ("milliseconds"; may be empty). Returns the
// problem ("must be a whole number of milliseconds from 1 to 600000"), or "" when fine.
std::string checkWholeNumber(const std::string& text, int64_t low, int64_t high,
                             const std::string& unit);

}  // namespace xcptask

#endif
