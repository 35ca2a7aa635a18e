// The task program's conversions as lines of text, for the measurement list that --record
// writes beside a recording, so that a replay of the recording writes the run's CSV values
// again, texts and all.
//
// Lines, each field separated by one blank (NAME is a measurement's name, TEXT the rest of the
// line with backslash, line feed and carriage return written as \\ \n \r):
//   conversion NAME KIND integer|float [FACTOR OFFSET | a b c d e f lower upper | FORMULA]
//       KIND: library (with the library's factor and offset), rat_func (with the six
//       coefficients and the limits), tab_intp,
//       tab_nointp, tab_verb or form (with the formula's text); integer or float: the raw
//       value's type. It comes before every other line of the same NAME.
//   conversion_pair NAME IN OUT            an entry of a numeric table, in ascending IN
//   conversion_text NAME MIN MAX TEXT      an entry of a verbal table, in order
//   conversion_status NAME MIN MAX TEXT    an entry of the STATUS_STRING_REF table, in order
//   conversion_default NAME NUMBER         DEFAULT_VALUE_NUMERIC
//   conversion_default_text NAME TEXT      DEFAULT_VALUE
#ifndef XCP_MASTER_CONVERSION_RECORD_H
#define XCP_MASTER_CONVERSION_RECORD_H

#include <map>
#include <string>
#include <string_view>

#include "xcp_master/conversion.h"

namespace xcptask {

// The lines of one measurement's conversion, each ended by a line feed.
std::string conversionRecordLines(const std::string& name, const TaskConversion& conversion);

// True for a line that readConversionRecordLine takes (its first word begins "conversion").
bool isConversionRecordLine(std::string_view line);

// Adds what one line says to `conversions`; false with `error` set for a line that is not one of
// the lines above (a bad number, a formula that does not compile, a NAME without its
// conversion line before it).
bool readConversionRecordLine(std::string_view line,
                              std::map<std::string, TaskConversion>& conversions,
                              std::string& error);

}  // namespace xcptask

#endif
