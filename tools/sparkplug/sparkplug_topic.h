// Sparkplug B topics: spBv1.0/GROUP/TYPE/EDGE[/DEVICE], TYPE one of NBIRTH, NDEATH, NDATA,
// NCMD, DBIRTH, DDEATH, DDATA, DCMD. The ids must not hold the MQTT separators and wildcards
// ('/', '+', '#'); idOf() makes a valid id of any text.
#ifndef SPARKPLUG_SPARKPLUG_TOPIC_H
#define SPARKPLUG_SPARKPLUG_TOPIC_H

#include <optional>
#include <string>

namespace sparkplug {

inline constexpr const char* kNamespace = "spBv1.0";

struct Topic {
    std::string group;
    std::string type;  // "NBIRTH", "DDATA", ...
    std::string edge;
    std::string device;  // empty for the node's own messages
};

std::string topicText(const Topic& topic);
// Nothing when the text is no Sparkplug B topic.
std::optional<Topic> parseTopic(const std::string& text);

bool isValidId(const std::string& id);
// The text with every character that an id must not hold replaced by '_'; "_" for an empty one.
std::string idOf(const std::string& text);

}  // namespace sparkplug

#endif
