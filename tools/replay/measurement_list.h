// The measurement list of the replay tool: which measurement sits where in the DAQ packets, how it
// is scaled, and what kind of host variable receives it. The format is in README.md.
#ifndef REPLAY_MEASUREMENT_LIST_H
#define REPLAY_MEASUREMENT_LIST_H

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "xcp_daq/measlink.h"

namespace replay {

struct MeasurementLine {
    std::string name;
    int daqList = 0;
    int odt = 0;
    int entry = 0;
    int size = 0;
    unsigned char mode = 0;
    double factor = 1.0;
    double offset = 0.0;
    int byteOrder = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    int kind = TVX_KIND_INTEGER;                  // host variable kind: 1 real, 2 integer, 3 double
    std::optional<measurementDataType> dataType;  // given only when the line names one
};

// Reads every line of `in`. On the first bad line returns false with `error` naming the line
// number and what is wrong; `lines` then holds the lines before it. A line "time_base
// SECONDS[.FRACTION]" (as xcp_task writes it beside a recording) gives the recording's time base;
// its text goes to `timeBase` when that is given.
bool readMeasurementList(std::istream& in, std::vector<MeasurementLine>& lines, std::string& error,
                         std::string* timeBase = nullptr);

}  // namespace replay

#endif
