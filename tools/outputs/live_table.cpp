#include "tools/outputs/live_table.h"

#include <algorithm>

namespace xcptask {
namespace {

constexpr size_t kMinWidth = 20;
constexpr size_t kMinHeight = 5;
constexpr size_t kMinName = 6;
constexpr size_t kMaxName = 24;
constexpr size_t kMaxUnit = 8;

std::string left(const std::string& text, size_t width) {
    if (text.size() >= width) return text;
    return text + std::string(width - text.size(), ' ');
}

std::string right(const std::string& text, size_t width) {
    if (text.size() >= width) return text;
    return std::string(width - text.size(), ' ') + text;
}

// Shortened to the width, its end marked with "~".
std::string fitted(const std::string& text, size_t width) {
    if (text.size() <= width) return text;
    if (width == 0) return "";
    return text.substr(0, width - 1) + "~";
}

struct Columns {
    size_t name = kMinName;
    size_t value = 5;
    size_t unit = 4;
    bool list = true;
    bool unitShown = true;
    bool time = true;
    static constexpr size_t listWidth = 4;
    static constexpr size_t timeWidth = 12;
    static constexpr size_t rateWidth = 8;

    size_t total() const {
        return name + 1 + (list ? listWidth + 1 : 0) + value + (unitShown ? 1 + unit : 0) +
               (time ? 1 + timeWidth : 0) + 1 + rateWidth;
    }
};

}  // namespace

std::vector<std::string> layOutLiveTable(const std::string& status,
                                         const std::vector<LiveTableRow>& rows, size_t width,
                                         size_t height) {
    width = std::max(width, kMinWidth);
    height = std::max(height, kMinHeight);
    // Rows that fit below the status line, the blank line and the header, with the last line
    // of the terminal kept free so that the cursor below the table never scrolls it.
    const size_t room = height - 4;
    const bool cut = rows.size() > room;
    const size_t shown = cut ? room - 1 : rows.size();

    Columns c;
    size_t longestName = std::string("signal").size();
    for (size_t i = 0; i < shown; ++i) {
        longestName = std::max(longestName, rows[i].name.size());
        c.value = std::max(c.value, rows[i].value.size());
        c.unit = std::max(c.unit, std::min(rows[i].unit.size(), kMaxUnit));
    }
    c.name = std::min(longestName, kMaxName);
    if (c.total() > width) c.time = false;
    if (c.total() > width) c.unitShown = false;
    if (c.total() > width) c.list = false;
    if (c.total() > width) {
        const size_t over = c.total() - width;
        c.name = c.name > kMinName + over ? c.name - over : kMinName;
    }

    auto line = [&](const std::string& name, const std::string& list, const std::string& value,
                    const std::string& unit, const std::string& time, const std::string& rate) {
        std::string text = left(fitted(name, c.name), c.name);
        if (c.list) text += " " + right(list, Columns::listWidth);
        text += " " + right(value, c.value);
        if (c.unitShown) text += " " + left(fitted(unit, c.unit), c.unit);
        if (c.time) text += " " + left(time, Columns::timeWidth);
        text += " " + right(rate, Columns::rateWidth);
        // Trailing blanks carry nothing; a line still too wide (a tiny terminal) is cut.
        text.erase(text.find_last_not_of(' ') + 1);
        return fitted(text, width);
    };

    std::vector<std::string> lines;
    lines.push_back(fitted(status, width));
    lines.emplace_back();
    lines.push_back(line("signal", "list", "value", "unit", "sample time", "rate/s"));
    for (size_t i = 0; i < shown; ++i) {
        const LiveTableRow& r = rows[i];
        lines.push_back(
            line(r.name, std::to_string(r.daqList), r.value, r.unit, r.sampleTime, r.rate));
    }
    if (cut) {
        lines.push_back(fitted("... " + std::to_string(rows.size() - shown) +
                                   " more signals (a taller terminal shows them)",
                               width));
    }
    return lines;
}

}  // namespace xcptask
