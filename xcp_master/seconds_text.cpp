#include "xcp_master/seconds_text.h"

#include <cstdio>

namespace xcptask {

std::string secondsText(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", seconds);
    std::string figure(text);
    const size_t point = figure.find('.');
    if (point == std::string::npos) return figure;
    while (figure.size() > point + 2 && figure.back() == '0') figure.pop_back();
    return figure;
}

}  // namespace xcptask
