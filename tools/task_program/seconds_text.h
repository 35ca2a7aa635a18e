// A number of seconds as a user gave it: every digit it has (down to nanoseconds) and at least
// one decimal, so "0.03" stays "0.03" and 1 reads "1.0".
#ifndef TASK_PROGRAM_SECONDS_TEXT_H
#define TASK_PROGRAM_SECONDS_TEXT_H

#include <string>

namespace xcptask {

std::string secondsText(double seconds);

}  // namespace xcptask

#endif
