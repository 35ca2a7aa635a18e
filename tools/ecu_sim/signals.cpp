#include "tools/ecu_sim/signals.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace ecusim {
namespace {

constexpr uint64_t US = 1'000;
constexpr uint64_t MS = 1'000'000;
constexpr uint64_t SECOND = 1'000'000'000;

constexpr std::array<SignalInfo, SIGNAL_COUNT> SIGNALS{{
    {SignalId::CounterU8, "counter_u8", "milliseconds, 8 bit", A2lType::UBYTE,
     SIGNAL_BASE_ADDRESS + 0x00, CONVERSION_IDENTICAL, 0, 255},
    {SignalId::CounterU16, "counter_u16", "milliseconds, 16 bit", A2lType::UWORD,
     SIGNAL_BASE_ADDRESS + 0x02, CONVERSION_IDENTICAL, 0, 65535},
    {SignalId::CounterU32, "counter_u32", "microseconds, 32 bit", A2lType::ULONG,
     SIGNAL_BASE_ADDRESS + 0x04, CONVERSION_IDENTICAL, 0, 4294967295.0},
    {SignalId::CounterU64, "counter_u64", "ECU time in nanoseconds, 64 bit", A2lType::A_UINT64,
     SIGNAL_BASE_ADDRESS + 0x08, CONVERSION_IDENTICAL, 0, 18446744073709551615.0},
    {SignalId::Ramp, "ramp", "ramp 0 to 9999 once per second", A2lType::UWORD,
     SIGNAL_BASE_ADDRESS + 0x10, CONVERSION_IDENTICAL, 0, 9999},
    {SignalId::Temperature, "temperature", "temperature in degC, triangle", A2lType::SWORD,
     SIGNAL_BASE_ADDRESS + 0x12, CONVERSION_IDENTICAL, -40, 125},
    {SignalId::Pressure, "pressure", "pressure in kPa, linear conversion", A2lType::UWORD,
     SIGNAL_BASE_ADDRESS + 0x14, CONVERSION_PRESSURE, -50, 949.9},
    {SignalId::SineF32, "sine_f32", "sine 1 Hz amplitude 100, binary32", A2lType::FLOAT32_IEEE,
     SIGNAL_BASE_ADDRESS + 0x18, CONVERSION_IDENTICAL, -100, 100},
    {SignalId::SineF64, "sine_f64", "sine 0.5 Hz amplitude 250, binary64", A2lType::FLOAT64_IEEE,
     SIGNAL_BASE_ADDRESS + 0x20, CONVERSION_IDENTICAL, -250, 250},
}};

double sine(uint64_t t, uint64_t periodNs, double amplitude) {
    const double phase = static_cast<double>(t % periodNs) / static_cast<double>(periodNs);
    return amplitude * std::sin(2.0 * std::numbers::pi * phase);
}

}  // namespace

std::string_view a2lTypeName(A2lType type) {
    switch (type) {
        case A2lType::UBYTE:
            return "UBYTE";
        case A2lType::UWORD:
            return "UWORD";
        case A2lType::ULONG:
            return "ULONG";
        case A2lType::A_UINT64:
            return "A_UINT64";
        case A2lType::SWORD:
            return "SWORD";
        case A2lType::FLOAT32_IEEE:
            return "FLOAT32_IEEE";
        case A2lType::FLOAT64_IEEE:
            return "FLOAT64_IEEE";
    }
    return "";
}

size_t a2lTypeSize(A2lType type) {
    switch (type) {
        case A2lType::UBYTE:
            return 1;
        case A2lType::UWORD:
        case A2lType::SWORD:
            return 2;
        case A2lType::ULONG:
        case A2lType::FLOAT32_IEEE:
            return 4;
        case A2lType::A_UINT64:
        case A2lType::FLOAT64_IEEE:
            return 8;
    }
    return 0;
}

const std::array<SignalInfo, SIGNAL_COUNT>& signalTable() { return SIGNALS; }

const SignalInfo* findSignal(std::string_view name) {
    for (const auto& signal : SIGNALS) {
        if (signal.name == name) return &signal;
    }
    return nullptr;
}

uint32_t signalsOverlapping(uint8_t extension, uint32_t address, size_t size) {
    if (extension != 0) return 0;
    uint32_t mask = 0;
    const uint64_t begin = address;
    const uint64_t end = begin + size;  // 64 bits: may pass 2^32
    for (size_t i = 0; i < SIGNALS.size(); ++i) {
        const uint64_t signalBegin = SIGNALS[i].address;
        const uint64_t signalEnd = signalBegin + a2lTypeSize(SIGNALS[i].type);
        if (begin < signalEnd && signalBegin < end) mask |= uint32_t{1} << i;
    }
    return mask;
}

uint8_t counterU8(uint64_t t) { return static_cast<uint8_t>(steps(t, MS)); }
uint16_t counterU16(uint64_t t) { return static_cast<uint16_t>(steps(t, MS)); }
uint32_t counterU32(uint64_t t) { return static_cast<uint32_t>(steps(t, US)); }
uint64_t counterU64(uint64_t t) { return t; }
uint16_t ramp(uint64_t t) { return static_cast<uint16_t>(steps(t, 100 * US) % 10000); }

int16_t temperature(uint64_t t) {
    const auto k = static_cast<int>(steps(t, 10 * MS) % 330);
    return static_cast<int16_t>(k <= 165 ? -40 + k : 290 - k);
}

uint16_t pressureRaw(uint64_t t) { return static_cast<uint16_t>(steps(t, MS) % 10000); }
float sineF32(uint64_t t) { return static_cast<float>(sine(t, SECOND, 100.0)); }
double sineF64(uint64_t t) { return sine(t, 2 * SECOND, 250.0); }

std::optional<double> physicalValue(std::string_view name, uint64_t t) {
    const SignalInfo* signal = findSignal(name);
    if (signal == nullptr) return std::nullopt;
    switch (signal->id) {
        case SignalId::CounterU8:
            return counterU8(t);
        case SignalId::CounterU16:
            return counterU16(t);
        case SignalId::CounterU32:
            return counterU32(t);
        case SignalId::CounterU64:
            return static_cast<double>(counterU64(t));
        case SignalId::Ramp:
            return ramp(t);
        case SignalId::Temperature:
            return temperature(t);
        case SignalId::Pressure:
            return PRESSURE_FACTOR * pressureRaw(t) + PRESSURE_OFFSET;
        case SignalId::SineF32:
            return sineF32(t);
        case SignalId::SineF64:
            return sineF64(t);
    }
    return std::nullopt;
}

void encodeSignal(const SignalInfo& signal, uint64_t t, ByteOrder order, uint8_t* out) {
    switch (signal.id) {
        case SignalId::CounterU8:
            out[0] = counterU8(t);
            break;
        case SignalId::CounterU16:
            putUnsigned(out, counterU16(t), order);
            break;
        case SignalId::CounterU32:
            putUnsigned(out, counterU32(t), order);
            break;
        case SignalId::CounterU64:
            putUnsigned(out, counterU64(t), order);
            break;
        case SignalId::Ramp:
            putUnsigned(out, ramp(t), order);
            break;
        case SignalId::Temperature:
            putUnsigned(out, static_cast<uint16_t>(temperature(t)), order);
            break;
        case SignalId::Pressure:
            putUnsigned(out, pressureRaw(t), order);
            break;
        case SignalId::SineF32:
            putUnsigned(out, std::bit_cast<uint32_t>(sineF32(t)), order);
            break;
        case SignalId::SineF64:
            putUnsigned(out, std::bit_cast<uint64_t>(sineF64(t)), order);
            break;
    }
}

}  // namespace ecusim
