// Reads an A2L file into the A2lFile model.
//
// Taken from the first MODULE of the first PROJECT (a later MODULE is passed over with a warning):
// MOD_COMMON's BYTE_ORDER; every MEASUREMENT with its eight fixed fields and the optional
// ECU_ADDRESS, ECU_ADDRESS_EXTENSION, BYTE_ORDER, PHYS_UNIT, FORMAT, ARRAY_SIZE, MATRIX_DIM and
// BIT_MASK; every COMPU_METHOD with its type, format, unit, COEFFS, COEFFS_LINEAR, COMPU_TAB_REF,
// STATUS_STRING_REF and FORMULA (its text: it is compiled where the conversion is resolved);
// every COMPU_TAB, COMPU_VTAB and COMPU_VTAB_RANGE with its entries and DEFAULT_VALUE or
// DEFAULT_VALUE_NUMERIC (one that does not read is passed over with a warning naming its line);
// and every EVENT block
// anywhere inside an IF_DATA XCP (or XCPplus) block, the first one of each channel number
// counting. Arrays and the structures of TYPEDEF_STRUCTURE and INSTANCE become plain measurements
// (a2l_layout.h); /include brings in other files (a2l_include.h). Other keywords and blocks are
// passed over. A missing or malformed fixed field, or a number that does not parse, throws
// A2lError naming the file and the line: the included file's own, where it stands in one.
#ifndef XCP_MASTER_A2L_READER_H
#define XCP_MASTER_A2L_READER_H

#include <string>
#include <string_view>
#include <vector>

#include "xcp_master/a2l_model.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/stop_request.h"

namespace xcptask {

// Reads and interprets the file at `path` (local_file_read.h: a regular file or a pipe, at most
// kA2lFileLimit bytes); a file that cannot be read throws A2lError (line 0), a stop during the
// read StopRequested.
A2lFile readA2lFile(const std::string& path, const StopCheck& stop = {});

// Interprets A2L text; `path` names it in messages and is where relative includes are taken from.
// Included files are read through `includes`, or from the file system when it is empty.
A2lFile readA2lText(std::string_view text, const std::string& path,
                    const A2lIncludeSource& includes = {});

// The fields of one MEASUREMENT or TYPEDEF_MEASUREMENT block (the two share their fixed fields).
A2lMeasurement readA2lMeasurement(const A2lBlock& block, const std::string& file);
// The event channels of a block's IF_DATA XCP DAQ_EVENT FIXED_EVENT_LIST (a MEASUREMENT's or an
// INSTANCE's); empty when it leaves the choice free.
std::vector<uint16_t> readA2lFixedEvents(const A2lBlock& block, const std::string& file);

}  // namespace xcptask

#endif
