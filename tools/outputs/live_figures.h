// The run's figures as the live table and the web view show them, taken on the control thread a
// few times a second.
#ifndef OUTPUTS_LIVE_FIGURES_H
#define OUTPUTS_LIVE_FIGURES_H

#include <cstdint>

namespace xcptask {

struct LiveFigures {
    double elapsedSeconds = 0.0;
    uint64_t datagrams = 0;
    uint64_t daqMessages = 0;
    uint64_t values = 0;
    uint64_t lost = 0;
};

}  // namespace xcptask

#endif
