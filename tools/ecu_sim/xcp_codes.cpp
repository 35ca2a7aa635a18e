#include "tools/ecu_sim/xcp_codes.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace ecusim::xcp {
namespace {

using NamedCode = std::pair<uint8_t, std::string_view>;

constexpr std::array<NamedCode, 22> COMMANDS{{
    {CC_CONNECT, "CONNECT"},
    {CC_DISCONNECT, "DISCONNECT"},
    {CC_GET_STATUS, "GET_STATUS"},
    {CC_SYNCH, "SYNCH"},
    {CC_GET_COMM_MODE_INFO, "GET_COMM_MODE_INFO"},
    {CC_GET_ID, "GET_ID"},
    {CC_SET_MTA, "SET_MTA"},
    {CC_UPLOAD, "UPLOAD"},
    {CC_SHORT_UPLOAD, "SHORT_UPLOAD"},
    {CC_SET_DAQ_PTR, "SET_DAQ_PTR"},
    {CC_WRITE_DAQ, "WRITE_DAQ"},
    {CC_SET_DAQ_LIST_MODE, "SET_DAQ_LIST_MODE"},
    {CC_START_STOP_DAQ_LIST, "START_STOP_DAQ_LIST"},
    {CC_START_STOP_SYNCH, "START_STOP_SYNCH"},
    {CC_GET_DAQ_CLOCK, "GET_DAQ_CLOCK"},
    {CC_GET_DAQ_PROCESSOR_INFO, "GET_DAQ_PROCESSOR_INFO"},
    {CC_GET_DAQ_RESOLUTION_INFO, "GET_DAQ_RESOLUTION_INFO"},
    {CC_GET_DAQ_EVENT_INFO, "GET_DAQ_EVENT_INFO"},
    {CC_FREE_DAQ, "FREE_DAQ"},
    {CC_ALLOC_DAQ, "ALLOC_DAQ"},
    {CC_ALLOC_ODT, "ALLOC_ODT"},
    {CC_ALLOC_ODT_ENTRY, "ALLOC_ODT_ENTRY"},
}};

constexpr std::array<NamedCode, 18> ERRORS{{
    {ERR_CMD_SYNCH, "ERR_CMD_SYNCH"},
    {ERR_CMD_BUSY, "ERR_CMD_BUSY"},
    {ERR_DAQ_ACTIVE, "ERR_DAQ_ACTIVE"},
    {ERR_PGM_ACTIVE, "ERR_PGM_ACTIVE"},
    {ERR_CMD_UNKNOWN, "ERR_CMD_UNKNOWN"},
    {ERR_CMD_SYNTAX, "ERR_CMD_SYNTAX"},
    {ERR_OUT_OF_RANGE, "ERR_OUT_OF_RANGE"},
    {ERR_WRITE_PROTECTED, "ERR_WRITE_PROTECTED"},
    {ERR_ACCESS_DENIED, "ERR_ACCESS_DENIED"},
    {ERR_ACCESS_LOCKED, "ERR_ACCESS_LOCKED"},
    {ERR_PAGE_NOT_VALID, "ERR_PAGE_NOT_VALID"},
    {ERR_MODE_NOT_VALID, "ERR_MODE_NOT_VALID"},
    {ERR_SEGMENT_NOT_VALID, "ERR_SEGMENT_NOT_VALID"},
    {ERR_SEQUENCE, "ERR_SEQUENCE"},
    {ERR_DAQ_CONFIG, "ERR_DAQ_CONFIG"},
    {ERR_MEMORY_OVERFLOW, "ERR_MEMORY_OVERFLOW"},
    {ERR_GENERIC, "ERR_GENERIC"},
    {ERR_VERIFY, "ERR_VERIFY"},
}};

template <size_t N>
std::string_view nameOf(const std::array<NamedCode, N>& table, uint8_t code) {
    for (const auto& [value, name] : table) {
        if (value == code) return name;
    }
    return {};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A whole decimal or 0x-prefixed hexadecimal number from 0 to 255; nothing else.
std::optional<uint8_t> parseByte(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end || value > 0xFF) return std::nullopt;
    return static_cast<uint8_t>(value);
}

template <size_t N>
std::optional<uint8_t> parseNamed(const std::array<NamedCode, N>& table, std::string_view text) {
    for (const auto& [value, name] : table) {
        if (equalsIgnoringCase(name, text)) return value;
    }
    return parseByte(text);
}

}  // namespace

std::string_view commandName(uint8_t code) { return nameOf(COMMANDS, code); }
std::string_view errorName(uint8_t code) { return nameOf(ERRORS, code); }
std::optional<uint8_t> parseCommand(std::string_view text) { return parseNamed(COMMANDS, text); }
std::optional<uint8_t> parseErrorCode(std::string_view text) { return parseNamed(ERRORS, text); }

}  // namespace ecusim::xcp
