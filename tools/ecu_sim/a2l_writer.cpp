#include "tools/ecu_sim/a2l_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tools/ecu_sim/daq_config.h"
#include "tools/ecu_sim/shape_region.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/xcp_codes.h"
#include "tools/ecu_sim/xcp_slave.h"

namespace ecusim {
namespace {

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Every command the slave answers, for PROTOCOL_LAYER's OPTIONAL_CMD list (CONNECT,
// DISCONNECT, GET_STATUS and SYNCH are mandatory and not listed).
constexpr uint8_t OPTIONAL_COMMANDS[] = {
    xcp::CC_GET_COMM_MODE_INFO,
    xcp::CC_GET_ID,
    xcp::CC_SET_MTA,
    xcp::CC_UPLOAD,
    xcp::CC_SHORT_UPLOAD,
    xcp::CC_SET_DAQ_PTR,
    xcp::CC_WRITE_DAQ,
    xcp::CC_SET_DAQ_LIST_MODE,
    xcp::CC_START_STOP_DAQ_LIST,
    xcp::CC_START_STOP_SYNCH,
    xcp::CC_GET_DAQ_CLOCK,
    xcp::CC_GET_DAQ_PROCESSOR_INFO,
    xcp::CC_GET_DAQ_RESOLUTION_INFO,
    xcp::CC_GET_DAQ_EVENT_INFO,
    xcp::CC_FREE_DAQ,
    xcp::CC_ALLOC_DAQ,
    xcp::CC_ALLOC_ODT,
    xcp::CC_ALLOC_ODT_ENTRY,
};

void writeCompuMethods(std::ostream& out) {
    out << "    /begin COMPU_METHOD " << CONVERSION_IDENTICAL
        << " \"the raw value is the physical value\"\n"
        << "      IDENTICAL \"%16.6\" \"\"\n"
        << "    /end COMPU_METHOD\n";
    out << "    /begin COMPU_METHOD " << CONVERSION_PRESSURE << " \"kPa = 0.1 * raw - 50\"\n"
        << "      LINEAR \"%8.1\" \"kPa\"\n"
        << "      COEFFS_LINEAR " << a2lNumber(PRESSURE_FACTOR) << " " << a2lNumber(PRESSURE_OFFSET)
        << "\n"
        << "    /end COMPU_METHOD\n";
}

// Whole limits are written as integers: the double nearest to 2^64 - 1 is 2^64, which does
// not fit an A_UINT64, so that one is spelled out.
std::string limitText(double value) {
    if (value >= 18446744073709551615.0) return "18446744073709551615";
    if (value == std::trunc(value) && std::fabs(value) < 9.2e18)
        return std::to_string(static_cast<long long>(value));
    return a2lNumber(value);
}

void writeMeasurements(std::ostream& out, const A2lParams& params) {
    for (const SignalInfo& signal : signalTable()) {
        out << "    /begin MEASUREMENT " << signal.name << " \"" << signal.description << "\"\n"
            << "      " << a2lTypeName(signal.type) << " " << signal.conversion << " 1 0 "
            << limitText(signal.lowerLimit) << " " << limitText(signal.upperLimit) << "\n"
            << "      ECU_ADDRESS " << hex(signal.address, 8) << "\n"
            << "      ECU_ADDRESS_EXTENSION 0x0\n";
        if (params.habits.fixedEventList) {
            out << "      /begin IF_DATA XCP\n"
                << "        /begin DAQ_EVENT FIXED_EVENT_LIST EVENT "
                << hex(fixedEventOfSignal(signal.name, params.specBenchList), 4)
                << " /end DAQ_EVENT\n"
                << "      /end IF_DATA\n";
        }
        out << "    /end MEASUREMENT\n";
    }
}

const char* timestampSizeKeyword(uint8_t bytes) {
    return bytes == 1 ? "SIZE_BYTE" : bytes == 2 ? "SIZE_WORD" : "SIZE_DWORD";
}

const char* timestampUnitKeyword(uint8_t unit) {
    static const char* const names[] = {"UNIT_1NS",   "UNIT_10NS",  "UNIT_100NS", "UNIT_1US",
                                        "UNIT_10US",  "UNIT_100US", "UNIT_1MS",   "UNIT_10MS",
                                        "UNIT_100MS", "UNIT_1S"};
    return unit < 10 ? names[unit] : "UNIT_1NS";
}

void writeIfData(std::ostream& out, const A2lParams& params) {
    const bool motorola = params.byteOrder == ByteOrder::Motorola;
    out << "    /begin IF_DATA XCP\n"
        << "      /begin PROTOCOL_LAYER\n"
        << "        0x0100 1000 2000 0 0 0 0 0 " << unsigned{MAX_CTO} << " " << params.maxDto << " "
        << (motorola ? "BYTE_ORDER_MSB_FIRST" : "BYTE_ORDER_MSB_LAST")
        << " ADDRESS_GRANULARITY_BYTE\n";
    for (uint8_t code : OPTIONAL_COMMANDS) {
        out << "        OPTIONAL_CMD " << xcp::commandName(code) << "\n";
    }
    out << "      /end PROTOCOL_LAYER\n"
        << "      /begin DAQ\n"
        << "        DYNAMIC " << MAX_DAQ_LISTS << " " << params.events.size() << " "
        << unsigned{params.habits.minDaq} << " OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE "
        << idFieldA2lKeyword(params.habits.idField) << " GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE "
        << hex(MAX_ODT_ENTRY_SIZE, 2) << " NO_OVERLOAD_INDICATION\n"
        << "        PRESCALER_SUPPORTED\n"
        << "        /begin TIMESTAMP_SUPPORTED\n"
        << "          " << hex(params.habits.timestampTicks, 1) << " "
        << timestampSizeKeyword(params.habits.timestampBytes) << " "
        << timestampUnitKeyword(params.habits.timestampUnit) << "\n"
        << "        /end TIMESTAMP_SUPPORTED\n";
    for (const EventChannel& channel : params.events) {
        const TimeCycle cycle = timeCycleOf(channel);
        out << "        /begin EVENT \"" << channel.name << "\" \"" << channel.shortName << "\" "
            << channel.number << " DAQ 0xFF " << unsigned{cycle.cycle} << " "
            << unsigned{cycle.unit} << " " << unsigned{channel.priority} << "\n"
            << "        /end EVENT\n";
    }
    out << "      /end DAQ\n"
        << "      /begin XCP_ON_UDP_IP\n"
        << "        0x0100 " << params.port << " ADDRESS \"" << params.address << "\"\n"
        << "      /end XCP_ON_UDP_IP\n"
        << "    /end IF_DATA\n";
}

}  // namespace

std::string a2lNumber(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string a2lText(const A2lParams& params) {
    const bool motorola = params.byteOrder == ByteOrder::Motorola;
    std::ostringstream out;
    out << "/* A2L of the simulated ECU of ecu_sim: its signals, their conversions and its\n"
        << "   XCP-on-UDP slave at " << params.address << ":" << params.port << ", byte order "
        << (motorola ? "MSB_FIRST (Motorola)" : "MSB_LAST (Intel)") << ".\n"
        << "   Written by the simulator when it starts; do not edit. */\n"
        << "ASAP2_VERSION 1 71\n"
        << "/begin PROJECT ECU_SIM \"XCP-on-UDP ECU simulator\"\n"
        << "  /begin HEADER \"simulated ECU\"\n"
        << "    VERSION \"1.0\"\n"
        << "  /end HEADER\n"
        << "  /begin MODULE ECU_SIM \"signals and event channels of the simulated ECU\"\n"
        << "    /begin MOD_COMMON \"\"\n"
        << "      BYTE_ORDER " << (motorola ? "MSB_FIRST" : "MSB_LAST") << "\n"
        << "      ALIGNMENT_BYTE 1\n"
        << "      ALIGNMENT_WORD 1\n"
        << "      ALIGNMENT_LONG 1\n"
        << "      ALIGNMENT_INT64 1\n"
        << "      ALIGNMENT_FLOAT32_IEEE 1\n"
        << "      ALIGNMENT_FLOAT64_IEEE 1\n"
        << "    /end MOD_COMMON\n";
    writeIfData(out, params);
    writeCompuMethods(out);
    writeMeasurements(out, params);
    if (params.shapes) out << shapeA2lBlocks();
    out << "  /end MODULE\n"
        << "/end PROJECT\n";
    return out.str();
}

}  // namespace ecusim
