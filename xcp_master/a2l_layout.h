// Arrays and A2L 1.7 structures as plain measurements, each with its own name and address, so
// that the plan measures an element or a component like any single value.
//
// Arrays: a MEASUREMENT with ARRAY_SIZE or MATRIX_DIM becomes its elements "name[i]",
// "name[i][j]", "name[i][j][k]", indices counted from 0 and trailing dimensions of 1 dropped
// (MATRIX_DIM 4 1 1 gives "name[i]"; MATRIX_DIM 1 1 1 a single value). The element at indices
// (i, j, k) of dimensions (x, y, z) lies (i*y*z + j*z + k) elements after the first one, or with
// LAYOUT COLUMN_DIR (i + j*x + k*x*y) elements after it; LAYOUT changes addresses, never names.
//
// Structures: TYPEDEF_MEASUREMENT (a MEASUREMENT's fields without an address), TYPEDEF_STRUCTURE
// (its size, then STRUCTURE_COMPONENT blocks: a name, a type, an offset from the structure's start,
// and MATRIX_DIM and LAYOUT), and INSTANCE (a name, a type, an address, and MATRIX_DIM, LAYOUT,
// ECU_ADDRESS_EXTENSION and IF_DATA XCP's FIXED_EVENT_LIST). An instance becomes its components'
// values: "inst.comp", "inst.arr[1]", "inst.sub.comp", for an array of instances "inst[2].comp".
// An array of structures steps by the structure's size, of a TYPEDEF_MEASUREMENT by its data
// type's size (times its own MATRIX_DIM's elements). Structures nest up to kMaxA2lNesting deep.
//
// The array or instance itself, and every inner array or structure ("inst.sub", "inst.arr"),
// is a group of A2lFile that names all of its values in order. Components of other kinds
// (TYPEDEF_CHARACTERISTIC, _AXIS, _BLOB) are calibration objects and are passed over; one
// reached through a pointer (ADDRESS_TYPE other than DIRECT), a type the file does not define,
// and anything that would make more than kMaxA2lElements values in all are left out with a
// warning naming the file and line.
#ifndef XCP_MASTER_A2L_LAYOUT_H
#define XCP_MASTER_A2L_LAYOUT_H

#include <cstddef>
#include <string>

#include "xcp_master/a2l_model.h"
#include "xcp_master/a2l_syntax.h"

namespace xcptask {

// A DAQ measures at most 4 lists of 192 ODTs of 255 entries: well below this many values.
#ifndef MEASLINK_MAX_A2L_ELEMENTS
#define MEASLINK_MAX_A2L_ELEMENTS (size_t{1} << 18)
#endif
// The fuzz build sets a smaller bound, so that an input at the bound stays fast under its
// instrumentation; what the bound does is the same.
inline constexpr size_t kMaxA2lElements = MEASLINK_MAX_A2L_ELEMENTS;
inline constexpr int kMaxA2lNesting = 16;

// Expands the arrays among `out.measurements` and the module's INSTANCE blocks.
void expandA2lLayouts(const A2lBlock& module, const std::string& file, A2lFile& out);

}  // namespace xcptask

#endif
