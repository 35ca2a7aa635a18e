// What an A2L file's IF_DATA XCP says of how the slave lays out its DAQ packets, for laying out
// ODTs without asking the slave: MAX_DTO from PROTOCOL_LAYER (a transport layer's own
// PROTOCOL_LAYER, XCP_ON_UDP_IP first, overrules the general one), and from DAQ the
// identification field, the ODT entries' granularity, MAX_ODT_ENTRY_SIZE_DAQ and the timestamp's
// size.
#ifndef XCP_MASTER_A2L_XCP_LIMITS_H
#define XCP_MASTER_A2L_XCP_LIMITS_H

#include <optional>
#include <string>
#include <string_view>

#include "xcp_master/odt_packing.h"

namespace xcptask {

struct A2lXcpLimits {
    PackingLimits limits;
    std::string source;  // where MAX_DTO came from: "PROTOCOL_LAYER of XCP_ON_UDP_IP (line 40)"
};

// The limits, or nullopt when the file gives no MAX_DTO. Throws A2lError for a syntax error.
std::optional<A2lXcpLimits> xcpLimitsOfA2l(std::string_view text, const std::string& path);

}  // namespace xcptask

#endif
