// What the user sees while measuring: a table of the signals redrawn a few times a second when
// standard output is a terminal, otherwise one progress line a second.
//
// The table is drawn where the cursor stands and redrawn in place (the cursor goes back up over
// it), within the terminal's width and height (from the terminal, else COLUMNS and LINES, else
// 80 by 24), so that it never scrolls and leaves the earlier output and the scrollback alone.
#ifndef OUTPUTS_LIVE_DISPLAY_H
#define OUTPUTS_LIVE_DISPLAY_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/outputs/signal_rate.h"
#include "xcp_master/measurement_plan.h"

namespace xcptask {

struct LiveFigures {
    double elapsedSeconds = 0.0;
    uint64_t datagrams = 0;
    uint64_t daqMessages = 0;
    uint64_t values = 0;
    uint64_t lost = 0;
};

class LiveDisplay {
public:
    enum class Mode { Table, Lines, None };

    LiveDisplay(const MeasurementPlan& plan, Mode mode, std::FILE* out);

    // Draws when the mode's interval has passed since the last drawing.
    void update(const LiveFigures& figures);
    // Leaves the terminal below the table.
    void finish();
    // Before a line is written to the terminal between two drawings: the next drawing starts
    // below that line instead of backing up over it.
    void keepWhatIsDrawn() { linesDrawn_ = 0; }

    std::chrono::milliseconds interval() const;

private:
    struct Row {
        std::string name;
        int daqList;
        std::string unit;
        bool wholeNumbers;
        SignalRate rate;
    };

    void drawTable(const LiveFigures& figures);
    void drawLine(const LiveFigures& figures);

    Mode mode_;
    std::FILE* out_;
    std::vector<Row> rows_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
    size_t linesDrawn_ = 0;  // of the table now on the terminal
};

}  // namespace xcptask

#endif
