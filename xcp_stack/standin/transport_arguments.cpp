// Reading the argument vector of xcpTransportInit.
#include "xcp_stack/standin/standin_state.h"

#include "xcp_stack/standin/transport_arguments.h"

#include <strings.h>

#include <array>
#include <cstring>

namespace xcp_standin_internal {

namespace {

enum class Option { Hostname, Port, Verbose, Protocol, Client, Blocking };

struct OptionName {
    const char* text;
    Option option;
};

constexpr std::array<OptionName, 6> kOptions = {{
    {"-hostname", Option::Hostname},
    {"-port", Option::Port},
    {"-verbose", Option::Verbose},
    {"-protocol", Option::Protocol},
    {"-client", Option::Client},
    {"-blocking", Option::Blocking},
}};

// Decimal digits only, no sign, at most 65535.
bool parse_unsigned16(const char* text, uint16_t& value) {
    if (*text == '\0') return false;
    uint32_t number = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') return false;
        number = number * 10 + static_cast<uint32_t>(*digit - '0');
        if (number > 65535) return false;
    }
    value = static_cast<uint16_t>(number);
    return true;
}

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

}  // namespace

bool parse_transport_arguments(int argc, char** argv, TransportOptions& options,
                               std::string& error) {
    if (argc <= 0 || argv == nullptr) {
        error = "no argument vector";
        return false;
    }
    std::array<bool, kOptions.size()> seen{};
    for (int index = 0; index < argc; index += 2) {
        const char* name = argv[index];
        if (name == nullptr) {
            error = "argument " + std::to_string(index) + " is null";
            return false;
        }
        std::size_t known = 0;
        while (known < kOptions.size() && std::strcmp(kOptions[known].text, name) != 0) ++known;
        if (known == kOptions.size()) {
            error = "unknown option " + quoted(name);
            return false;
        }
        if (seen[known]) {
            error = "option " + quoted(name) + " given twice";
            return false;
        }
        seen[known] = true;
        if (index + 1 >= argc || argv[index + 1] == nullptr) {
            error = "option " + quoted(name) + " has no value";
            return false;
        }
        const char* value = argv[index + 1];
        uint16_t number = 0;
        switch (kOptions[known].option) {
            case Option::Hostname:
                if (*value == '\0') {
                    error = "option \"-hostname\" has an empty value";
                    return false;
                }
                options.host = value;
                continue;
            case Option::Protocol:
                if (strcasecmp(value, "UDP") != 0) {
                    error = "protocol " + quoted(value) + " is not supported, only UDP";
                    return false;
                }
                options.protocol = value;
                continue;
            case Option::Port:
                if (!parse_unsigned16(value, number) || number == 0) {
                    error = "port " + quoted(value) + " is not a number from 1 to 65535";
                    return false;
                }
                options.port = number;
                continue;
            case Option::Verbose:
            case Option::Client:
            case Option::Blocking:
                if (!parse_unsigned16(value, number)) {
                    error = "value " + quoted(value) + " of option " + quoted(name) +
                            " is not a number from 0 to 65535";
                    return false;
                }
                if (kOptions[known].option == Option::Verbose) options.verbose = number;
                if (kOptions[known].option == Option::Client) options.client = number;
                if (kOptions[known].option == Option::Blocking) options.blocking = number;
                continue;
        }
    }
    for (std::size_t known = 0; known < kOptions.size(); ++known) {
        if (!seen[known]) {
            error = "option " + quoted(kOptions[known].text) + " is missing";
            return false;
        }
    }
    return true;
}

}  // namespace xcp_standin_internal
