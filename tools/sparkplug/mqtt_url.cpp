#include "tools/sparkplug/mqtt_url.h"

#include <charconv>

namespace sparkplug {

bool parseBrokerUrl(const std::string& url, BrokerAddress& out, std::string& why) {
    std::string rest;
    if (url.starts_with("mqtt://")) {
        out.tls = false;
        out.port = 1883;
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        out.tls = true;
        out.port = 8883;
        rest = url.substr(8);
    } else {
        why = "the broker must be given as mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not " + url;
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        why =
            "the broker URL must not hold a user name or password (they would show in the "
            "process list): give them with --mqtt-credentials FILE or MEASLINK_MQTT_USERNAME "
            "and MEASLINK_MQTT_PASSWORD";
        return false;
    }
    if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos) {
        why = "the broker URL has a path, which MQTT does not use: " + url;
        return false;
    }
    std::string portText;
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            why = "an IPv6 address without its closing bracket: " + url;
            return false;
        }
        out.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                why = "unexpected text after the address: " + url;
                return false;
            }
            portText = after.substr(1);
        }
    } else {
        const size_t colon = rest.rfind(':');
        out.host = rest.substr(0, colon);
        if (colon != std::string::npos) portText = rest.substr(colon + 1);
    }
    if (out.host.empty()) {
        why = "the broker URL names no host: " + url;
        return false;
    }
    if (!portText.empty() || rest.ends_with(":")) {
        int port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
            port < 1 || port > 65535) {
            why = "the broker's port must be 1 to 65535: " + url;
            return false;
        }
        out.port = port;
    }
    return true;
}

}  // namespace sparkplug
