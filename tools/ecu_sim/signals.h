// The simulated ECU's signals: where each lives in the memory image, how the A2L file describes
// it, and the value it has at ECU time t (nanoseconds, 64 bits, see ecu_clock.h).
//
// Every value is a pure function of t, so a test that knows a sample's ECU time (the 32-bit DAQ
// timestamp extended past its wraps) computes the exact value the sample must carry. The
// step-shaped signals round t to the nearest step (steps(t, s) = (t + s/2) / s, integer
// division): samples of the 1, 10 and 100 ms events then sit half a step away from a change, so
// a receiver whose time is off by a few nanoseconds (one per timestamp wrap is common) still
// computes the same value.
#ifndef ECUSIM_SIGNALS_H
#define ECUSIM_SIGNALS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/ecu_sim/byte_order.h"

namespace ecusim {

enum class A2lType { UBYTE, UWORD, ULONG, A_UINT64, SWORD, FLOAT32_IEEE, FLOAT64_IEEE };

std::string_view a2lTypeName(A2lType type);
size_t a2lTypeSize(A2lType type);

// The two conversions of the A2L file.
inline constexpr std::string_view CONVERSION_IDENTICAL = "CM_IDENTICAL";
inline constexpr std::string_view CONVERSION_PRESSURE = "CM_PRESSURE";  // LINEAR 0.1 x - 50
inline constexpr double PRESSURE_FACTOR = 0.1;
inline constexpr double PRESSURE_OFFSET = -50.0;

enum class SignalId {
    CounterU8,
    CounterU16,
    CounterU32,
    CounterU64,
    Ramp,
    Temperature,
    Pressure,
    SineF32,
    SineF64,
};

struct SignalInfo {
    SignalId id;
    std::string_view name;
    std::string_view description;  // the A2L long identifier
    A2lType type;
    uint32_t address;  // ECU_ADDRESS; address extension 0
    std::string_view conversion;
    double lowerLimit;  // physical
    double upperLimit;  // physical
};

// Where the signals start; the addresses are above 2^31 so that a master that keeps addresses
// in signed integers shows it.
inline constexpr uint32_t SIGNAL_BASE_ADDRESS = 0x80000000u;
inline constexpr size_t SIGNAL_COUNT = 9;

const std::array<SignalInfo, SIGNAL_COUNT>& signalTable();
const SignalInfo* findSignal(std::string_view name);

// Bit i set for every signal i of signalTable() whose bytes overlap [address, address + size).
uint32_t signalsOverlapping(uint8_t extension, uint32_t address, size_t size);
inline constexpr uint32_t ALL_SIGNALS = (uint32_t{1} << SIGNAL_COUNT) - 1;

// Rounded number of whole steps of `stepNs` nanoseconds in t.
inline constexpr uint64_t steps(uint64_t t, uint64_t stepNs) { return (t + stepNs / 2) / stepNs; }

// The signals' values at ECU time t; the formulas are the README's.
uint8_t counterU8(uint64_t t);     // steps(t, 1 ms) mod 2^8
uint16_t counterU16(uint64_t t);   // steps(t, 1 ms) mod 2^16
uint32_t counterU32(uint64_t t);   // steps(t, 1 us) mod 2^32
uint64_t counterU64(uint64_t t);   // t itself: the full ECU time in nanoseconds
uint16_t ramp(uint64_t t);         // steps(t, 100 us) mod 10000: 0 to 9999 once per second
int16_t temperature(uint64_t t);   // triangle -40 .. 125 .. -40, one step per 10 ms
uint16_t pressureRaw(uint64_t t);  // steps(t, 1 ms) mod 10000; physical 0.1 raw - 50 kPa
float sineF32(uint64_t t);         // 100 sin(2 pi (t mod 1 s) / 1 s), rounded to binary32
double sineF64(uint64_t t);        // 250 sin(2 pi (t mod 2 s) / 2 s)

// The physical value of a signal at t (the raw value through its conversion); nullopt for a
// name that is not a signal.
std::optional<double> physicalValue(std::string_view name, uint64_t t);

// Writes the raw bytes of `signal` at t, in `order`, to out[0 .. a2lTypeSize(signal.type)).
void encodeSignal(const SignalInfo& signal, uint64_t t, ByteOrder order, uint8_t* out);

}  // namespace ecusim

#endif
