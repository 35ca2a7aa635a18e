#include "tools/mqtt_dump/sparkplug_listener.h"

#include <optional>
#include <string_view>

#include "sparkplug_b.pb.h"
#include "tools/outputs/value_text.h"
#include "tools/sparkplug/sparkplug_topic.h"

namespace mqttdump {

namespace {

using Payload = measlink::sparkplug::Payload;
using Metric = Payload::Metric;

// A metric's or a property's value as the CSV writes it.
template <typename Value>
std::string textOf(const Value& v, uint32_t datatype) {
    switch (datatype) {
        case Payload::Int8:
        case Payload::Int16:
        case Payload::Int32:
            return std::to_string(static_cast<int32_t>(v.int_value()));
        case Payload::UInt8:
        case Payload::UInt16:
        case Payload::UInt32:
            return std::to_string(v.int_value());
        case Payload::Int64:
            return std::to_string(static_cast<int64_t>(v.long_value()));
        case Payload::UInt64:
        case Payload::DateTime:
            return std::to_string(v.long_value());
        case Payload::Float:
            return xcptask::valueText(false, 0, static_cast<double>(v.float_value()), false);
        case Payload::Double:
            return xcptask::valueText(false, 0, v.double_value(), false);
        case Payload::Boolean:
            return v.boolean_value() ? "true" : "false";
        case Payload::String:
        case Payload::Text:
            return v.string_value();
        default:
            return "";
    }
}

const Payload::PropertyValue* property(const Metric& m, std::string_view key) {
    if (!m.has_properties()) return nullptr;
    const Payload::PropertySet& set = m.properties();
    for (int i = 0; i < set.keys_size() && i < set.values_size(); ++i) {
        if (set.keys(i) == key) return &set.values(i);
    }
    return nullptr;
}

std::string propertyText(const Metric& m, std::string_view key) {
    const Payload::PropertyValue* p = property(m, key);
    return p != nullptr ? textOf(*p, p->type()) : "";
}

std::optional<uint64_t> propertyNumber(const Metric& m, std::string_view key) {
    const Payload::PropertyValue* p = property(m, key);
    if (p == nullptr || p->value_case() != Payload::PropertyValue::kLongValue) return std::nullopt;
    return p->long_value();
}

}  // namespace

void SparkplugListener::checkSeq(Node& node, const std::string& edge, bool hasSeq, uint64_t seq) {
    if (!hasSeq) return;
    if (seq != node.nextSeq) {
        ++sequenceGaps_;
        events_("SEQ_GAP " + edge + " expected " + std::to_string(node.nextSeq) + " got " +
                std::to_string(seq));
    }
    node.nextSeq = (seq + 1) % 256;
}

void SparkplugListener::message(const std::string& topicText, const uint8_t* data, size_t length) {
    const auto topic = sparkplug::parseTopic(topicText);
    if (!topic) return;
    Payload p;
    if (!p.ParseFromArray(data, static_cast<int>(length))) {
        ++unreadable_;
        events_("UNREADABLE " + topicText);
        return;
    }
    Node& node = nodes_[topic->edge];
    const std::string& type = topic->type;
    if (type == "NBIRTH") {
        node = Node{};
        node.born = true;
        node.nextSeq = (p.seq() + 1) % 256;
        for (const Metric& m : p.metrics()) {
            if (m.name() == "bdSeq") node.bdSeq = m.long_value();
        }
        rebirthRequested_.erase(topic->edge);
        events_("NBIRTH " + topic->edge + " bdSeq " + std::to_string(node.bdSeq));
        return;
    }
    if (type == "NDEATH") {
        uint64_t bdSeq = 0;
        for (const Metric& m : p.metrics()) {
            if (m.name() == "bdSeq") bdSeq = m.long_value();
        }
        // A death of an older connection (the will of a session that has since been replaced)
        // does not end the current one.
        if (node.born && bdSeq == node.bdSeq) node.born = false;
        events_("NDEATH " + topic->edge + " bdSeq " + std::to_string(bdSeq));
        return;
    }
    if (type == "NCMD" || type == "DCMD" || type == "STATE") return;
    if (!node.born) {
        ++unreadable_;
        if (rebirthRequested_.insert(topic->edge).second) {
            events_("REBIRTH_REQUEST " + topic->edge);
            rebirth_(topic->edge);
        }
        return;
    }
    checkSeq(node, topic->edge, p.has_seq(), p.seq());
    if (type == "NDATA") return;
    Device& device = node.devices[topic->device];
    if (type == "DBIRTH") {
        device = Device{};
        for (const Metric& m : p.metrics()) {
            MetricInfo info{m.name(), m.datatype(), propertyText(m, "unit"), 0};
            if (const auto daq = propertyNumber(m, "daq")) info.daq = static_cast<int>(*daq);
            device.byAlias[m.alias()] = info;
            device.aliasByName[m.name()] = m.alias();
        }
        events_("DBIRTH " + topic->edge + "/" + topic->device + " " +
                std::to_string(p.metrics_size()) + " metrics");
        return;
    }
    if (type == "DDEATH") {
        node.devices.erase(topic->device);
        events_("DDEATH " + topic->edge + "/" + topic->device);
        return;
    }
    if (type != "DDATA") return;
    if (device.byAlias.empty()) {
        ++unreadable_;
        if (rebirthRequested_.insert(topic->edge).second) {
            events_("REBIRTH_REQUEST " + topic->edge);
            rebirth_(topic->edge);
        }
        return;
    }
    for (const Metric& m : p.metrics()) {
        uint64_t alias = m.alias();
        if (m.has_name()) {
            const auto byName = device.aliasByName.find(m.name());
            if (byName == device.aliasByName.end()) continue;
            alias = byName->second;
        }
        const auto found = device.byAlias.find(alias);
        if (found == device.byAlias.end()) {
            ++unreadable_;
            continue;
        }
        const MetricInfo& info = found->second;
        Row row;
        const std::optional<uint64_t> timeNs = propertyNumber(m, "time_ns");
        row.timeNs = timeNs ? *timeNs : m.timestamp() * 1000000u;
        row.daq = info.daq;
        row.name = info.name;
        row.value = textOf(m, m.has_datatype() ? m.datatype() : info.datatype);
        row.unit = info.unit;
        row.edge = topic->edge;
        row.device = topic->device;
        if (property(m, "min") != nullptr) {
            row.decimated = true;
            row.minimum = propertyText(m, "min");
            row.maximum = propertyText(m, "max");
            row.count = propertyNumber(m, "count").value_or(0);
        }
        rows_(row);
    }
}

}  // namespace mqttdump
