// The live table's text for a terminal of a given size: a status line, a header and a row per
// signal, every line within the width. Columns give way from the right of importance: on a
// narrow terminal the sample time goes first, then the unit, then the list; names are shortened
// (ending in "~") before a value is ever cut, and a value is always shown in full. Rows beyond
// the height are summed up in one line, so that the table never scrolls the terminal.
#ifndef OUTPUTS_LIVE_TABLE_H
#define OUTPUTS_LIVE_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace xcptask {

struct LiveTableRow {
    std::string name;
    int daqList = 0;
    std::string value;  // "-" before the first value
    std::string unit;
    std::string sampleTime;  // "HH:MM:SS.mmm", or "-"
    std::string rate;        // "1000.0", or "-"
};

// The lines, without line ends. width and height are the terminal's (at least 20 and 5 are
// used).
std::vector<std::string> layOutLiveTable(const std::string& status,
                                         const std::vector<LiveTableRow>& rows, size_t width,
                                         size_t height);

}  // namespace xcptask

#endif
