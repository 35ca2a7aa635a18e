#include "xcp_master/a2l_xcp_limits.h"

#include <charconv>
#include <vector>

#include "xcp_master/a2l_syntax.h"

namespace xcptask {
namespace {

std::optional<unsigned long> number(const A2lToken& token) {
    const std::string& t = token.text;
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const char* first = t.data() + (hex ? 2 : 0);
    const char* last = t.data() + t.size();
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

bool isXcp(const A2lBlock& block) {
    const std::vector<const A2lToken*> tokens = block.tokens();
    return !tokens.empty() && (tokens[0]->text == "XCP" || tokens[0]->text == "XCPplus");
}

// PROTOCOL_LAYER: version, T1 to T7, MAX_CTO, MAX_DTO, ...
std::optional<int> maxDtoOf(const A2lBlock& protocolLayer) {
    const std::vector<const A2lToken*> tokens = protocolLayer.tokens();
    if (tokens.size() < 10) return std::nullopt;
    const std::optional<unsigned long> dto = number(*tokens[9]);
    if (!dto || *dto < 8 || *dto > 0xFFFF) return std::nullopt;
    return static_cast<int>(*dto);
}

// DAQ: DYNAMIC|STATIC, MAX_DAQ, MAX_EVENT_CHANNEL, MIN_DAQ, optimisation, address extension,
// identification field, granularity, MAX_ODT_ENTRY_SIZE_DAQ, overload indication, ...
void readDaq(const A2lBlock& daq, PackingLimits& limits) {
    const std::vector<const A2lToken*> tokens = daq.tokens();
    if (tokens.size() >= 9) {
        const std::string& id = tokens[6]->text;
        if (id == "IDENTIFICATION_FIELD_TYPE_ABSOLUTE") limits.headerBytes = 1;
        if (id == "IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE") limits.headerBytes = 2;
        if (id == "IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD") limits.headerBytes = 3;
        if (id == "IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED") limits.headerBytes = 4;
        const std::string& granularity = tokens[7]->text;
        if (granularity == "GRANULARITY_ODT_ENTRY_SIZE_DAQ_WORD") limits.entryGranularity = 2;
        if (granularity == "GRANULARITY_ODT_ENTRY_SIZE_DAQ_DWORD") limits.entryGranularity = 4;
        if (granularity == "GRANULARITY_ODT_ENTRY_SIZE_DAQ_DLONG") limits.entryGranularity = 8;
        if (const auto size = number(*tokens[8]); size && *size > 0 && *size <= 0xFF) {
            limits.maxEntrySize = static_cast<int>(*size);
        }
    }
    for (const A2lBlock* ts : daq.children("TIMESTAMP_SUPPORTED")) {
        for (const A2lToken* t : ts->tokens()) {
            if (t->text == "SIZE_BYTE") limits.timestampBytes = 1;
            if (t->text == "SIZE_WORD") limits.timestampBytes = 2;
            if (t->text == "SIZE_DWORD") limits.timestampBytes = 4;
        }
    }
}

}  // namespace

std::optional<A2lXcpLimits> xcpLimitsOfA2l(std::string_view text, const std::string& path) {
    const A2lBlock top = parseA2lText(text, path);
    for (const A2lBlock* project : top.children("PROJECT")) {
        for (const A2lBlock* module : project->children("MODULE")) {
            for (const A2lBlock* ifData : module->children("IF_DATA")) {
                if (!isXcp(*ifData)) continue;
                A2lXcpLimits found;
                std::optional<int> dto;
                for (const A2lBlock* layer : ifData->children("PROTOCOL_LAYER")) {
                    if ((dto = maxDtoOf(*layer))) {
                        found.source =
                            "PROTOCOL_LAYER (" + path + ":" + std::to_string(layer->line) + ")";
                        break;
                    }
                }
                for (const char* transport : {"XCP_ON_UDP_IP", "XCP_ON_TCP_IP"}) {
                    for (const A2lBlock* t : ifData->children(transport)) {
                        for (const A2lBlock* layer : t->children("PROTOCOL_LAYER")) {
                            if (const std::optional<int> own = maxDtoOf(*layer)) {
                                dto = own;
                                found.source = std::string("PROTOCOL_LAYER of ") + transport +
                                               " (" + path + ":" + std::to_string(layer->line) +
                                               ")";
                            }
                        }
                    }
                }
                if (!dto) continue;
                found.limits.maxDto = *dto;
                found.limits.timestamped = true;
                for (const A2lBlock* daq : ifData->children("DAQ")) readDaq(*daq, found.limits);
                return found;
            }
            return std::nullopt;  // the first MODULE alone is read
        }
    }
    return std::nullopt;
}

}  // namespace xcptask
