// Where the broker is: "mqtt://HOST[:PORT]" (plain TCP, port 1883 by default) or
// "mqtts://HOST[:PORT]" (TLS, port 8883). HOST may be a name, an IPv4 address or a bracketed
// IPv6 address. A user name or password in the URL is refused: they would show in the process
// list; they come from a file or the environment (mqtt_credentials.h).
#ifndef SPARKPLUG_MQTT_URL_H
#define SPARKPLUG_MQTT_URL_H

#include <string>

namespace sparkplug {

struct BrokerAddress {
    std::string host;
    int port = 0;
    bool tls = false;
};

// False with a reason when the text names no broker.
bool parseBrokerUrl(const std::string& url, BrokerAddress& out, std::string& why);

}  // namespace sparkplug

#endif
