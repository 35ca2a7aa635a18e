// A region of fixed memory content that exercises the A2L's shapes: a status word read through
// two bit masks, a 2 x 3 array laid out column by column, a half-precision float, and a structure
// instance with an array component. Its content never changes, so that a master's every value
// of it can be compared with the numbers of README.md ("Shape region"). The A2L file describes it
// with --a2l-shapes; the bytes are there either way.
#ifndef ECUSIM_SHAPE_REGION_H
#define ECUSIM_SHAPE_REGION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ecu_sim/byte_order.h"

namespace ecusim {

inline constexpr uint32_t SHAPE_BASE_ADDRESS = 0x80002000u;
inline constexpr size_t SHAPE_REGION_SIZE = 0x40;

// The region's bytes in the ECU's byte order.
std::vector<uint8_t> shapeRegionBytes(ByteOrder order);

// The A2L blocks that describe it, for the MODULE: MEASUREMENTs, TYPEDEFs and the INSTANCE.
std::string shapeA2lBlocks();

}  // namespace ecusim

#endif
