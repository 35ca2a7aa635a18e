// A number of seconds as a user gave it: every digit it has (down to nanoseconds) and at least
// one decimal, so "0.03" stays "0.03" and 1 reads "1.0".
#ifndef XCP_MASTER_SECONDS_TEXT_H
#define XCP_MASTER_SECONDS_TEXT_H

#include <string>

namespace xcptask {

std::string secondsText(double seconds);

}  // namespace xcptask

#endif
