// An A2L file that the simulator serves instead of its own (--serve-a2l): what it needs of it to
// hold content at every MEASUREMENT's address and to trigger DAQ on the file's event channels.
//
// Read by a small reader of its own, not the master's, so that a fault in the master's reading
// of addresses, types or byte orders shows as wrong values instead of being repeated here. It
// takes MOD_COMMON's BYTE_ORDER; every MEASUREMENT's name, data type, ECU_ADDRESS,
// ECU_ADDRESS_EXTENSION, BYTE_ORDER, ARRAY_SIZE and MATRIX_DIM; every EVENT of an IF_DATA XCP
// block; and follows /include (relative to the including file). Everything else is passed over.
#ifndef ECUSIM_SERVED_A2L_H
#define ECUSIM_SERVED_A2L_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ecu_sim/byte_order.h"

namespace ecusim {

enum class ServedType { Unsigned, Signed, Float16, Float32, Float64 };

// One element of a measurement (a single value is one element; an array has one per index).
struct ServedCell {
    std::string name;  // the MEASUREMENT's name
    ServedType type = ServedType::Unsigned;
    uint8_t size = 1;  // bytes
    uint8_t extension = 0;
    uint32_t address = 0;  // the element's own address
    ByteOrder order = ByteOrder::Intel;
};

struct ServedEvent {
    uint16_t channel = 0;
    std::string name;
    std::string shortName;
    uint64_t periodNs = 0;  // 0: not cyclic
};

struct ServedA2l {
    std::string text;  // the main file's bytes, as GET_ID type 4 gives them
    std::vector<ServedCell> cells;
    std::vector<ServedEvent> events;
    std::vector<std::string> notes;  // measurements that get no content, and why
};

// Reads `path`; false with `error` ("FILE:LINE: why") when it cannot.
bool readServedA2l(const std::string& path, ServedA2l& out, std::string& error);

// The raw value the README gives the element at ECU time t, as its bytes in its byte order:
// with n = steps(t, 1 ms) and A the element's address, an integer of N bytes holds the bits of
// (A + n) mod 2^(8N) (two's complement for a signed type), FLOAT16_IEEE (A mod 256) +
// (n mod 1024) / 4, FLOAT32_IEEE (A mod 65536) + (n mod 2^20) / 4 and FLOAT64_IEEE
// (A mod 65536) + n / 4, every one of them exact in its format.
void encodeServedCell(const ServedCell& cell, uint64_t t, uint8_t* out);

}  // namespace ecusim

#endif
