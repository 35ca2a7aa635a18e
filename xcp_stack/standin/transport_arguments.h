// The argument vector of xcpTransportInit: six options, each followed by its value.
//
//   -hostname <host> -port <1..65535> -verbose <n> -protocol UDP -client <n> -blocking <n>
//
// Each option exactly once, in any order; n is a decimal number from 0 to 65535. There is no
// program name in front and no null entry behind: the count decides. Anything else is refused
// with one line saying why.
#ifndef XCP_STACK_STANDIN_TRANSPORT_ARGUMENTS_H
#define XCP_STACK_STANDIN_TRANSPORT_ARGUMENTS_H

#include <cstdint>
#include <string>

namespace xcp_standin_internal {

struct TransportOptions {
    std::string host;
    uint16_t port = 0;
    uint16_t verbose = 0;
    std::string protocol;
    // Accepted and not used: the stand-in is always the client, and its receive call never
    // blocks for longer than XCP_STANDIN_RX_WAIT_MS whatever is asked.
    uint16_t client = 0;
    uint16_t blocking = 0;
};

// True when the vector is acceptable; otherwise false with `error` set to the reason.
bool parse_transport_arguments(int argc, char** argv, TransportOptions& options,
                               std::string& error);

}  // namespace xcp_standin_internal

#endif
