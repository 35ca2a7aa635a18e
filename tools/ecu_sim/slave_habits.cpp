#include "tools/ecu_sim/slave_habits.h"

#include "tools/ecu_sim/events.h"
#include "tools/ecu_sim/signals.h"

namespace ecusim {
namespace {

constexpr std::string_view UNIT_NAMES[] = {"1ns",   "10ns", "100ns", "1us",   "10us",
                                           "100us", "1ms",  "10ms",  "100ms", "1s"};

}  // namespace

size_t SlaveHabits::headerBytes() const {
    switch (idField) {
        case IdField::AbsoluteOdt:
            return 1;
        case IdField::RelativeOdtByte:
            return 2;
        case IdField::RelativeOdtWord:
            return 3;
        case IdField::RelativeOdtWordAligned:
            return 4;
    }
    return 2;
}

uint64_t SlaveHabits::tickNs() const {
    uint64_t ns = 1;
    for (uint8_t i = 0; i < timestampUnit && i < 9; ++i) ns *= 10;
    return ns * (timestampTicks == 0 ? 1 : timestampTicks);
}

uint32_t SlaveHabits::timestampOf(uint64_t t) const {
    const uint64_t ticks = t / tickNs();
    if (timestampBytes >= 4) return static_cast<uint32_t>(ticks);
    return static_cast<uint32_t>(ticks & ((uint64_t{1} << (8 * timestampBytes)) - 1));
}

uint16_t fixedEventOfSignal(std::string_view signal, bool specBenchList) {
    if (signal.starts_with("counter_")) return specBenchList ? EVENT_BENCH : EVENT_1MS;
    if (signal == "ramp" || signal.starts_with("sine_")) return EVENT_10MS;
    return EVENT_100MS;
}

int fixedEventAt(uint32_t address, bool specBenchList) {
    for (const SignalInfo& signal : signalTable()) {
        const uint32_t size = static_cast<uint32_t>(a2lTypeSize(signal.type));
        if (address >= signal.address && address - signal.address < size) {
            return fixedEventOfSignal(signal.name, specBenchList);
        }
    }
    return -1;
}

std::optional<IdField> parseIdField(std::string_view text) {
    if (text == "absolute") return IdField::AbsoluteOdt;
    if (text == "byte") return IdField::RelativeOdtByte;
    if (text == "word") return IdField::RelativeOdtWord;
    if (text == "word-aligned") return IdField::RelativeOdtWordAligned;
    return std::nullopt;
}

std::string_view idFieldA2lKeyword(IdField field) {
    switch (field) {
        case IdField::AbsoluteOdt:
            return "IDENTIFICATION_FIELD_TYPE_ABSOLUTE";
        case IdField::RelativeOdtByte:
            return "IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE";
        case IdField::RelativeOdtWord:
            return "IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD";
        case IdField::RelativeOdtWordAligned:
            return "IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED";
    }
    return "IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE";
}

std::optional<DaqClockAnswer> parseDaqClockAnswer(std::string_view text) {
    if (text == "ticks") return DaqClockAnswer::Ticks;
    if (text == "swapped") return DaqClockAnswer::ByteSwapped;
    if (text == "random") return DaqClockAnswer::Random;
    if (text == "us") return DaqClockAnswer::Microseconds;
    return std::nullopt;
}

std::optional<uint8_t> parseTimestampUnit(std::string_view text) {
    for (size_t i = 0; i < std::size(UNIT_NAMES); ++i) {
        if (text == UNIT_NAMES[i]) return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

}  // namespace ecusim
