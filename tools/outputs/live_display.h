// What the user sees while measuring: a table of the signals redrawn a few times a second when
// standard output is a terminal, otherwise one progress line a second.
//
// The table is drawn where the cursor stands and redrawn in place (the cursor goes back up over
// it), within the terminal's width and height (from the terminal, else COLUMNS and LINES, else
// 80 by 24), so that it never scrolls and leaves the earlier output and the scrollback alone.
//
// The table's rows show what the display saw as a sink: each signal's last value, its sample
// time and how many values it had.
//
// Threads: take() runs on the measurement worker; it writes each row's last value under a
// sequence count (odd while a write is under way), and the control thread's drawing reads a row
// again when the count changed meanwhile. Every field is an atomic, so a read that overlaps a
// write is no data race, only thrown away.
#ifndef OUTPUTS_LIVE_DISPLAY_H
#define OUTPUTS_LIVE_DISPLAY_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/outputs/live_figures.h"
#include "tools/outputs/signal_rate.h"
#include "tools/outputs/value_text.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"

namespace xcptask {

class LiveDisplay final : public MeasurementSink {
public:
    enum class Mode { Table, Lines, None };

    LiveDisplay(const MeasurementPlan& plan, Mode mode, std::FILE* out);

    // Measurement worker: a value of the plan's signal of the same index.
    void take(const MeasuredValue& value) override;

    // Draws when the mode's interval has passed since the last drawing.
    void update(const LiveFigures& figures);
    // Leaves the terminal below the table.
    void finish();
    // Before a line is written to the terminal between two drawings: the next drawing starts
    // below that line instead of backing up over it.
    void keepWhatIsDrawn() { linesDrawn_ = 0; }

    std::chrono::milliseconds interval() const;
    // Whether it draws the values it takes (the table); only then is it one of the run's sinks.
    bool showsValues() const { return mode_ == Mode::Table; }

private:
    struct Row {
        std::string name;
        int daqList;
        std::string unit;
        bool wholeNumbers;
        SignalRate rate;
        std::optional<DisplayFormat> format;  // the A2L's FORMAT
        bool converted;  // the task program computes the physical value from the raw one
    };

    // A row's last value, written by take() alone.
    struct Latest {
        std::atomic<uint64_t> sequence{0};  // odd while take() writes
        std::atomic<uint64_t> values{0};
        std::atomic<bool> isInteger{false};
        std::atomic<int32_t> integerValue{0};
        std::atomic<double> realValue{0.0};
        std::atomic<double> physical{0.0};
        // The value's text: a view into the signal's conversion, which outlives the display.
        std::atomic<const char*> textData{nullptr};
        std::atomic<size_t> textSize{0};
        std::atomic<int64_t> seconds{0};
        std::atomic<int64_t> nanoseconds{0};
    };
    struct Seen {
        uint64_t values = 0;
        bool isInteger = false;
        int32_t integerValue = 0;
        double realValue = 0.0;
        double physical = 0.0;
        std::string_view text;
        timespec sampleTime{};
    };
    Seen read(size_t row) const;

    void drawTable(const LiveFigures& figures);
    void drawLine(const LiveFigures& figures);

    Mode mode_;
    std::FILE* out_;
    std::vector<Row> rows_;
    std::unique_ptr<Latest[]> latest_;  // per row
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
    size_t linesDrawn_ = 0;  // of the table now on the terminal
};

}  // namespace xcptask

#endif
