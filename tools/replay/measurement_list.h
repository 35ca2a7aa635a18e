// The measurement list of the replay tool: which measurement sits where in the DAQ packets, how it
// is scaled, and what kind of host variable receives it. The format is in README.md.
#ifndef REPLAY_MEASUREMENT_LIST_H
#define REPLAY_MEASUREMENT_LIST_H

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "xcp_daq/measlink.h"
#include "xcp_master/conversion.h"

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

// How a measurement's values are written to a CSV file, as xcp_task writes them.
struct CsvColumns {
    bool wholeNumbers = false;  // every value is an integer: written digit for digit
    std::string unit;
};

struct MeasurementList {
    std::vector<MeasurementLine> lines;
    // From a line "time_base SECONDS[.FRACTION]": the recording's time base; empty without one.
    std::string timeBase;
    // From lines "csv NAME whole|real [UNIT]": the unit is the rest of the line, "#" included.
    std::map<std::string, CsvColumns> csv;
    // Lines "mdf_...": the run's MDF file's description, as written (tools/outputs/
    // mdf_description_text.h reads them).
    std::vector<std::string> mdf;
    // From the "conversion..." lines (xcp_master/conversion_record.h): what the run computed
    // from a measurement's raw value for its CSV values; none in a list of a run without such
    // conversions or written before they were kept.
    std::map<std::string, xcptask::TaskConversion> conversions;
};

// Reads every line of `in`. On the first bad line returns false with `error` naming the line
// number and what is wrong; `list` then holds the lines before it.
bool readMeasurementList(std::istream& in, MeasurementList& list, std::string& error);

}  // namespace replay

#endif
