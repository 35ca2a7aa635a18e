#include "tools/outputs/live_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "tools/outputs/live_table.h"
#include "tools/outputs/recorded_value.h"
#include "tools/outputs/value_text.h"

namespace xcptask {
namespace {

struct TerminalSize {
    size_t columns = 80;
    size_t lines = 24;
};

size_t fromEnvironment(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 ? static_cast<size_t>(value) : fallback;
}

TerminalSize terminalSize(std::FILE* out) {
    TerminalSize size;
    winsize ws{};
    if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        size.columns = ws.ws_col;
        size.lines = ws.ws_row;
        return size;
    }
    size.columns = fromEnvironment("COLUMNS", size.columns);
    size.lines = fromEnvironment("LINES", size.lines);
    return size;
}

// "07:05:03.123" in local time.
std::string clockTime(const timespec& t) {
    tm local{};
    const time_t seconds = t.tv_sec;
    localtime_r(&seconds, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03ld", static_cast<long>(t.tv_nsec / 1000000));
    return text;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LiveDisplay::LiveDisplay(const MeasurementPlan& plan, Mode mode, std::FILE* out)
    : mode_(mode), out_(out) {
    // The rate window: long enough to hold a few cycles of the slowest list.
    uint64_t slowestNs = 0;
    for (const PlannedList& list : plan.lists) slowestNs = std::max(slowestNs, list.eventPeriodNs);
    const auto windowNs = static_cast<int64_t>(std::max<uint64_t>(1000000000ULL, 4 * slowestNs));
    for (const PlannedList& list : plan.lists) {
        for (const PlannedSignal& s : list.signals) {
            const bool converted =
                s.compute.task && s.compute.task->kind != TaskConversion::Kind::Library;
            // A verbal table's number is the raw value itself.
            const bool whole = converted ? s.compute.task->kind == TaskConversion::Kind::TabVerb &&
                                               s.compute.task->integerRaw
                                         : hasWholeValues(s.measurement.dataType, s.compute);
            rows_.push_back(Row{s.name, list.daqList, s.compute.unit, whole, SignalRate(windowNs),
                                parseDisplayFormat(s.compute.format), converted});
        }
    }
    latest_ = std::make_unique<Latest[]>(rows_.size());
}

void LiveDisplay::take(const MeasuredValue& v) {
    if (v.signal == nullptr || v.signal->index >= rows_.size()) return;
    Latest& l = latest_[v.signal->index];
    // One writer: the count is odd from its first store to its last. Each field is stored with
    // release, so that a reader whose acquire load of a field sees this write also sees the odd
    // count when it looks again.
    constexpr auto release = std::memory_order_release;
    const uint64_t sequence = l.sequence.load(std::memory_order_relaxed);
    l.sequence.store(sequence + 1, std::memory_order_relaxed);
    l.isInteger.store(v.isInteger, release);
    l.integerValue.store(v.integerValue, release);
    l.realValue.store(v.realValue, release);
    l.physical.store(v.physical, release);
    l.textData.store(v.text.data(), release);
    l.textSize.store(v.text.size(), release);
    l.seconds.store(static_cast<int64_t>(v.sampleTime.tv_sec), release);
    l.nanoseconds.store(static_cast<int64_t>(v.sampleTime.tv_nsec), release);
    l.values.store(l.values.load(std::memory_order_relaxed) + 1, release);
    // release: the fields are visible before the even count that says they are whole.
    l.sequence.store(sequence + 2, release);
}

LiveDisplay::Seen LiveDisplay::read(size_t row) const {
    // acquire throughout: the second look at the count comes after the fields' loads.
    constexpr auto acquire = std::memory_order_acquire;
    const Latest& l = latest_[row];
    Seen seen;
    for (;;) {
        const uint64_t before = l.sequence.load(acquire);
        if ((before & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        seen.values = l.values.load(acquire);
        seen.isInteger = l.isInteger.load(acquire);
        seen.integerValue = l.integerValue.load(acquire);
        seen.realValue = l.realValue.load(acquire);
        seen.physical = l.physical.load(acquire);
        const char* textData = l.textData.load(acquire);
        seen.text = textData != nullptr ? std::string_view(textData, l.textSize.load(acquire))
                                        : std::string_view();
        seen.sampleTime.tv_sec = static_cast<time_t>(l.seconds.load(acquire));
        seen.sampleTime.tv_nsec = static_cast<long>(l.nanoseconds.load(acquire));
        if (l.sequence.load(std::memory_order_relaxed) == before) return seen;
    }
}

std::chrono::milliseconds LiveDisplay::interval() const {
    return mode_ == Mode::Table ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
}

void LiveDisplay::update(const LiveFigures& figures) {
    if (mode_ == Mode::None) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < interval()) return;
    last_ = now;
    if (mode_ == Mode::Table) {
        drawTable(figures);
    } else {
        drawLine(figures);
    }
    drawn_ = true;
}

void LiveDisplay::drawTable(const LiveFigures& f) {
    const int64_t wallNs = steadyNs();
    std::vector<LiveTableRow> rows;
    rows.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const Seen v = read(i);
        row.rate.look(v.values, toNs(v.sampleTime), wallNs);
        LiveTableRow r;
        r.name = row.name;
        r.daqList = row.daqList;
        r.unit = row.unit;
        if (v.values == 0) {
            r.value = "-";
        } else {
            const std::string plain = row.converted ? valueText(false, 0, v.physical, true)
                                                    : valueText(v.isInteger, v.integerValue,
                                                                v.realValue, row.wholeNumbers);
            r.value = displayText(v.text, v.physical, row.wholeNumbers, row.format, plain);
        }
        r.sampleTime = v.values == 0 ? "-" : clockTime(v.sampleTime);
        const std::optional<double> rate = row.rate.perSecond();
        char text[32] = "-";
        if (rate) std::snprintf(text, sizeof text, "%.1f", *rate);
        r.rate = text;
        rows.push_back(std::move(r));
    }
    char status[160];
    std::snprintf(
        status, sizeof status, "%.1f s  datagrams %llu  messages %llu  values %llu  lost %llu",
        f.elapsedSeconds, static_cast<unsigned long long>(f.datagrams),
        static_cast<unsigned long long>(f.daqMessages), static_cast<unsigned long long>(f.values),
        static_cast<unsigned long long>(f.lost));
    const TerminalSize size = terminalSize(out_);
    const std::vector<std::string> lines = layOutLiveTable(status, rows, size.columns, size.lines);

    // Back up over the table drawn before and write over it line by line.
    std::string text;
    if (linesDrawn_ > 0) text += "\x1b[" + std::to_string(linesDrawn_) + "A";
    for (const std::string& line : lines) text += "\r" + line + "\x1b[K\n";
    // A table shorter than the last one (a resized terminal): clear what is left below.
    if (lines.size() < linesDrawn_) text += "\x1b[J";
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    linesDrawn_ = lines.size();
}

void LiveDisplay::drawLine(const LiveFigures& f) {
    std::fprintf(out_, "%.1f s: datagrams %llu, DAQ messages %llu, values %llu, lost %llu\n",
                 f.elapsedSeconds, static_cast<unsigned long long>(f.datagrams),
                 static_cast<unsigned long long>(f.daqMessages),
                 static_cast<unsigned long long>(f.values),
                 static_cast<unsigned long long>(f.lost));
    std::fflush(out_);
}

void LiveDisplay::finish() {
    // The cursor already stands on the line below the table.
    std::fflush(out_);
}

}  // namespace xcptask
