// An MDF file's description as lines of text, so that a recording's measurement list can carry
// it and measlink_replay --mdf can write the run's MDF file again: the same groups, channels,
// data types, conversions, comments, sources, start time and header facts.
//
//   mdf_file START_NS TZ_MIN DST_MIN COMMENT
//   mdf_property NAME VALUE
//   mdf_group ACQUISITION_NAME COMMENT SOURCE_NAME SOURCE_PATH SOURCE_COMMENT
//   mdf_channel NAME COMMENT UNIT TYPE LIMITS MIN MAX RAW_KIND BYTES BIG_ENDIAN BIT_COUNT
//               CONVERSION VALUES FORMULA DEFAULT_TEXT TEXT...
//
// Fields are separated by tabs; a tab, a line break or a backslash within a field is written
// as \t, \n or \\. Numbers are written so that they read back exactly; VALUES is a
// comma-separated list. A channel belongs to the group before it.
#ifndef OUTPUTS_MDF_DESCRIPTION_TEXT_H
#define OUTPUTS_MDF_DESCRIPTION_TEXT_H

#include <string>

#include "tools/mdf4/record_layout.h"

namespace xcptask {

std::string mdfDescriptionText(const mdf4::FileDescription& file);

// Whether the line is one of these; a line that is but cannot be read sets `error`.
bool isMdfDescriptionLine(const std::string& line);
bool readMdfDescriptionLine(const std::string& line, mdf4::FileDescription& file,
                            std::string& error);

}  // namespace xcptask

#endif
