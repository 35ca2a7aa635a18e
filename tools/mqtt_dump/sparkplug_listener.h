// What measlink_mqtt_dump makes of the Sparkplug B messages it receives: the births tell each
// device's metrics (name, alias, data type, unit, DAQ list), the DDATA messages become rows of
// the CSV's columns, and births, deaths and gaps in the sequence numbers become events.
//
// A DDATA of a device whose birth this listener has not seen (it subscribed late, or the birth
// was lost) cannot be read: it is counted and its edge node is asked for a rebirth.
#ifndef MQTT_DUMP_SPARKPLUG_LISTENER_H
#define MQTT_DUMP_SPARKPLUG_LISTENER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mqttdump {

struct Row {
    uint64_t timeNs = 0;
    int daq = 0;
    std::string name;
    std::string value;  // as the CSV writes it
    std::string unit;
    std::string edge;
    std::string device;
    bool decimated = false;  // min, max and count hold the interval's figures
    std::string minimum;
    std::string maximum;
    uint64_t count = 0;
};

class SparkplugListener {
public:
    using RowSink = std::function<void(const Row&)>;
    using EventSink = std::function<void(const std::string&)>;
    // Asked to publish a rebirth request to this edge node.
    using RebirthRequest = std::function<void(const std::string& edge)>;

    SparkplugListener(RowSink rows, EventSink events, RebirthRequest rebirth)
        : rows_(std::move(rows)), events_(std::move(events)), rebirth_(std::move(rebirth)) {}

    void message(const std::string& topic, const uint8_t* payload, size_t length);

    uint64_t unreadable() const { return unreadable_; }  // data before its birth, bad payloads
    uint64_t sequenceGaps() const { return sequenceGaps_; }

private:
    struct MetricInfo {
        std::string name;
        uint32_t datatype = 0;
        std::string unit;
        int daq = 0;
    };
    struct Device {
        std::map<uint64_t, MetricInfo> byAlias;
        std::map<std::string, uint64_t> aliasByName;
    };
    struct Node {
        bool born = false;
        uint64_t nextSeq = 0;
        uint64_t bdSeq = 0;
        std::map<std::string, Device> devices;
    };

    void checkSeq(Node& node, const std::string& edge, bool hasSeq, uint64_t seq);

    RowSink rows_;
    EventSink events_;
    RebirthRequest rebirth_;
    std::map<std::string, Node> nodes_;       // by edge node id
    std::set<std::string> rebirthRequested_;  // edge nodes asked once since their last birth
    uint64_t unreadable_ = 0;
    uint64_t sequenceGaps_ = 0;
};

}  // namespace mqttdump

#endif
