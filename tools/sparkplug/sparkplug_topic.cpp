#include "tools/sparkplug/sparkplug_topic.h"

#include <vector>

namespace sparkplug {

namespace {

bool forbidden(char c) { return c == '/' || c == '+' || c == '#' || c == '\0'; }

}  // namespace

std::string topicText(const Topic& t) {
    std::string out = std::string(kNamespace) + "/" + t.group + "/" + t.type + "/" + t.edge;
    if (!t.device.empty()) out += "/" + t.device;
    return out;
}

std::optional<Topic> parseTopic(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 4 || parts.size() > 5 || parts[0] != kNamespace) return std::nullopt;
    for (const std::string& p : parts) {
        if (p.empty()) return std::nullopt;
    }
    Topic t{parts[1], parts[2], parts[3], parts.size() == 5 ? parts[4] : ""};
    const bool deviceType = t.type[0] == 'D';
    if (deviceType != !t.device.empty()) return std::nullopt;
    return t;
}

bool isValidId(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (forbidden(c)) return false;
    }
    return true;
}

std::string idOf(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (forbidden(c)) c = '_';
    }
    return out.empty() ? "_" : out;
}

}  // namespace sparkplug
