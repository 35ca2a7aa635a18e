// What the user sees while measuring: a table of the signals redrawn a few times a second when
// standard output is a terminal, otherwise one progress line a second.
#ifndef TASK_PROGRAM_LIVE_DISPLAY_H
#define TASK_PROGRAM_LIVE_DISPLAY_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/task_program/measurement_plan.h"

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

    std::chrono::milliseconds interval() const;

private:
    struct Row {
        std::string name;
        int daqList;
        std::string unit;
        uint64_t lastWrites = 0;
        double rate = 0.0;
    };

    void drawTable(const LiveFigures& figures, double dt);
    void drawLine(const LiveFigures& figures);

    Mode mode_;
    std::FILE* out_;
    std::vector<Row> rows_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};

}  // namespace xcptask

#endif
