#include "tools/ecu_sim/shape_region.h"

#include <bit>

namespace ecusim {
namespace {

// Offsets within the region (README.md, "Shape region").
constexpr size_t STATUS_AT = 0x00;  // UWORD 0xA5C3
constexpr size_t GRID_AT = 0x04;    // 6 SWORDs, -300 + 100 k at GRID_AT + 2 k
constexpr size_t HALF_AT = 0x10;    // FLOAT16_IEEE 0x4248 = 3.140625
constexpr size_t ENGINE_AT = 0x20;  // the structure instance
constexpr uint16_t STATUS_WORD = 0xA5C3;
constexpr uint16_t HALF_BITS = 0x4248;
constexpr uint16_t ENGINE_SPEED = 1234;                // at ENGINE_AT, UWORD
constexpr int8_t ENGINE_TEMPERATURES[3] = {-5, 0, 7};  // at ENGINE_AT + 2, SBYTE
constexpr float ENGINE_LOAD = 0.75f;                   // at ENGINE_AT + 8, FLOAT32_IEEE

void put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t size, ByteOrder order) {
    for (size_t i = 0; i < size; ++i) {
        const size_t to = order == ByteOrder::Motorola ? at + size - 1 - i : at + i;
        bytes[to] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::vector<uint8_t> shapeRegionBytes(ByteOrder order) {
    std::vector<uint8_t> bytes(SHAPE_REGION_SIZE, 0);
    put(bytes, STATUS_AT, STATUS_WORD, 2, order);
    for (size_t k = 0; k < 6; ++k) {
        const auto value = static_cast<int16_t>(-300 + 100 * static_cast<int>(k));
        put(bytes, GRID_AT + 2 * k, static_cast<uint16_t>(value), 2, order);
    }
    put(bytes, HALF_AT, HALF_BITS, 2, order);
    put(bytes, ENGINE_AT, ENGINE_SPEED, 2, order);
    for (size_t i = 0; i < 3; ++i) {
        bytes[ENGINE_AT + 2 + i] = static_cast<uint8_t>(ENGINE_TEMPERATURES[i]);
    }
    put(bytes, ENGINE_AT + 8, std::bit_cast<uint32_t>(ENGINE_LOAD), 4, order);
    return bytes;
}

std::string shapeA2lBlocks() {
    return R"(    /begin MEASUREMENT shape_mode "bits 8 to 11 of the status word"
      UWORD CM_IDENTICAL 1 0 0 15
      ECU_ADDRESS 0x80002000
      BIT_MASK 0x0F00
    /end MEASUREMENT
    /begin MEASUREMENT shape_ready "bit 15 of the status word"
      UWORD CM_IDENTICAL 1 0 0 1
      ECU_ADDRESS 0x80002000
      BIT_MASK 0x8000
    /end MEASUREMENT
    /begin MEASUREMENT shape_grid "2 x 3, column by column"
      SWORD CM_IDENTICAL 1 0 -300 200
      ECU_ADDRESS 0x80002004
      MATRIX_DIM 2 3
      LAYOUT COLUMN_DIR
    /end MEASUREMENT
    /begin MEASUREMENT shape_half "half-precision pi"
      FLOAT16_IEEE CM_IDENTICAL 1 0 -10 10
      ECU_ADDRESS 0x80002010
    /end MEASUREMENT
    /begin TYPEDEF_MEASUREMENT T_SPEED "speed" UWORD CM_IDENTICAL 1 0 0 65535
    /end TYPEDEF_MEASUREMENT
    /begin TYPEDEF_MEASUREMENT T_TEMPERATURE "temperature" SBYTE CM_IDENTICAL 1 0 -128 127
    /end TYPEDEF_MEASUREMENT
    /begin TYPEDEF_MEASUREMENT T_LOAD "load" FLOAT32_IEEE CM_IDENTICAL 1 0 0 1
    /end TYPEDEF_MEASUREMENT
    /begin TYPEDEF_STRUCTURE T_ENGINE "engine state" 0x10
      /begin STRUCTURE_COMPONENT speed T_SPEED 0 /end STRUCTURE_COMPONENT
      /begin STRUCTURE_COMPONENT temperatures T_TEMPERATURE 2 MATRIX_DIM 3 /end STRUCTURE_COMPONENT
      /begin STRUCTURE_COMPONENT load T_LOAD 8 /end STRUCTURE_COMPONENT
    /end TYPEDEF_STRUCTURE
    /begin INSTANCE shape_engine "the engine" T_ENGINE 0x80002020 /end INSTANCE
    /begin MEASUREMENT shape_load_under_a_name_longer_than_the_seventy_nine_characters_that_a_host_variable_may_have "the engine's load again"
      FLOAT32_IEEE CM_IDENTICAL 1 0 0 1
      ECU_ADDRESS 0x80002028
    /end MEASUREMENT
)";
}

}  // namespace ecusim
