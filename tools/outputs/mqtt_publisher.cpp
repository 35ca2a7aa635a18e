#include "tools/outputs/mqtt_publisher.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "sparkplug_b.pb.h"
#include "tools/outputs/recorded_value.h"
#include "tools/outputs/value_text.h"
#include "tools/sparkplug/mqtt_client.h"
#include "tools/sparkplug/sparkplug_topic.h"

namespace xcptask {

// Named, not anonymous: the publisher's Impl (of external linkage) holds these types, which a
// unity build would otherwise warn of.
namespace mqtt_publishing {

using Clock = std::chrono::steady_clock;
using Payload = measlink::sparkplug::Payload;
using Metric = Payload::Metric;

constexpr size_t kMetricsPerMessage = 4000;  // a DDATA of every value stays well under 1 MB
constexpr auto kFirstBackOff = std::chrono::milliseconds(250);
constexpr auto kLongestBackOff = std::chrono::seconds(10);
constexpr auto kFinalFlush = std::chrono::seconds(1);
constexpr uint64_t kFirstSignalAlias = 1000;  // below: the node's own metrics

enum class MetricKind { Int32, Int64, UInt64, Double, String };

// The node's state metrics, by alias.
enum StateAlias : uint64_t {
    kElapsed = 1,
    kDatagrams,
    kDaqMessages,
    kValues,
    kValuesPerSecond,
    kDaqMessagesPerSecond,
    kLost,
    kFramesRefused,
    kLag,
    kClockCorrelation,
    kClockDrift,
    kPublisherDropped,
    kRebirth,
};

struct StateMetric {
    StateAlias alias;
    const char* name;
    Payload::DataType type;
};

constexpr StateMetric kStateMetrics[] = {
    {kElapsed, "State/elapsed s", Payload::Double},
    {kDatagrams, "State/datagrams", Payload::UInt64},
    {kDaqMessages, "State/DAQ messages", Payload::UInt64},
    {kValues, "State/values", Payload::UInt64},
    {kValuesPerSecond, "State/values per second", Payload::Double},
    {kDaqMessagesPerSecond, "State/DAQ messages per second", Payload::Double},
    {kLost, "State/lost DAQ messages", Payload::UInt64},
    {kFramesRefused, "State/frames refused", Payload::UInt64},
    {kLag, "State/sample time lag behind host ms", Payload::Double},
    {kClockCorrelation, "State/clock correlation", Payload::Boolean},
    {kClockDrift, "State/clock drift ppm", Payload::Double},
    {kPublisherDropped, "State/publisher dropped values", Payload::UInt64},
};

struct SignalMeta {
    std::string name;
    uint64_t alias = 0;
    MetricKind kind = MetricKind::Double;
    std::string unit;
    int daqList = 0;
    std::string listName;
    std::string event;
    bool wholeNumbers = false;
};

// One value in the ring: what the thread needs to publish it later.
struct Entry {
    uint32_t signal;
    uint32_t textLength;
    int64_t timeNs;
    double physical;
    double raw;
    const char* text;  // the conversion's text, which lives as long as the plan
};

// A signal's values in one interval of sample time, as the measurement worker gathers them.
struct Aggregate {
    uint64_t count = 0;
    double minimum = 0;
    double maximum = 0;
    double last = 0;
    int64_t lastNs = 0;
    const char* lastText = nullptr;  // the conversion's text, which lives as long as the plan
    uint32_t lastTextLength = 0;
};

// One interval's aggregates, handed from the worker to the publishing thread.
struct IntervalSlot {
    std::vector<Aggregate> signals;
    std::vector<uint32_t> touched;  // the signals with values, in the order they first came
};

constexpr size_t kIntervalSlots = 64;  // 6.4 s of 100 ms intervals while the broker is away

Payload::DataType dataTypeOf(MetricKind kind) {
    switch (kind) {
        case MetricKind::Int32:
            return Payload::Int32;
        case MetricKind::Int64:
            return Payload::Int64;
        case MetricKind::UInt64:
            return Payload::UInt64;
        case MetricKind::String:
            return Payload::String;
        case MetricKind::Double:
            break;
    }
    return Payload::Double;
}

MetricKind kindOf(const SignalDescriptor& s) {
    if (const TaskConversion* task = s.compute.task.get()) {
        // Texts go as strings (a value without one as its number); the task program's other
        // conversions give reals, whatever the raw value's host variable holds.
        if (task->kind == TaskConversion::Kind::TabVerb || !task->statusTexts.empty()) {
            return MetricKind::String;
        }
        if (task->kind != TaskConversion::Kind::Library) return MetricKind::Double;
    }
    if (s.hostKind == kHostKindInteger) return MetricKind::Int32;
    if (s.wholeNumbers) {
        return s.dataType == A2lDataType::UInt64 ? MetricKind::UInt64 : MetricKind::Int64;
    }
    return MetricKind::Double;
}

uint64_t epochMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t epochNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return toNs(now);
}

int64_t wholeOf(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(std::nearbyint(v), -9.2e18, 9.2e18));
}

uint64_t unsignedOf(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    return v >= 1.8446744073709552e19 ? std::numeric_limits<uint64_t>::max()
                                      : static_cast<uint64_t>(std::nearbyint(v));
}

void setValue(Metric& m, MetricKind kind, double v, std::string_view text) {
    switch (kind) {
        case MetricKind::Int32:
            m.set_int_value(static_cast<uint32_t>(static_cast<int32_t>(wholeOf(v))));
            break;
        case MetricKind::Int64:
            m.set_long_value(static_cast<uint64_t>(wholeOf(v)));
            break;
        case MetricKind::UInt64:
            m.set_long_value(unsignedOf(v));
            break;
        case MetricKind::Double:
            m.set_double_value(v);
            break;
        case MetricKind::String:
            if (!text.empty()) {
                m.set_string_value(std::string(text));
            } else {
                m.set_string_value(valueText(false, 0, v, false));
            }
            break;
    }
}

void setProperty(Payload::PropertySet& set, const std::string& key, MetricKind kind, double v) {
    set.add_keys(key);
    Payload::PropertyValue* p = set.add_values();
    switch (kind) {
        case MetricKind::Int32:
        case MetricKind::Int64:
            p->set_type(Payload::Int64);
            p->set_long_value(static_cast<uint64_t>(wholeOf(v)));
            break;
        case MetricKind::UInt64:
            p->set_type(Payload::UInt64);
            p->set_long_value(unsignedOf(v));
            break;
        case MetricKind::Double:
        case MetricKind::String:
            p->set_type(Payload::Double);
            p->set_double_value(v);
            break;
    }
}

void setProperty(Payload::PropertySet& set, const std::string& key, uint64_t v) {
    set.add_keys(key);
    Payload::PropertyValue* p = set.add_values();
    p->set_type(Payload::UInt64);
    p->set_long_value(v);
}

void setProperty(Payload::PropertySet& set, const std::string& key, const std::string& v) {
    set.add_keys(key);
    Payload::PropertyValue* p = set.add_values();
    p->set_type(Payload::String);
    p->set_string_value(v);
}

}  // namespace mqtt_publishing

using namespace mqtt_publishing;  // NOLINT: this file's own helpers

struct MqttPublisher::Impl {
    MqttSettings s;
    std::string slave;
    std::vector<SignalMeta> signals;

    // The ring: the worker writes at head, the thread reads at tail.
    std::unique_ptr<Entry[]> ring;  // not written before use: its pages cost nothing until then
    uint64_t mask = 0;
    std::atomic<uint64_t> head{0};
    std::atomic<uint64_t> tail{0};
    uint64_t tailSeen = 0;  // the worker's last look at tail
    std::atomic<uint64_t> dropped{0};

    mutable std::mutex stateMutex;
    MqttRunState state;

    std::atomic<bool> stop{false};
    std::thread thread;
    std::atomic<uint64_t> published{0};
    std::atomic<uint64_t> messages{0};
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> births{0};

    // The thread's own:
    std::unique_ptr<sparkplug::MqttClient> client;
    bool sessionUp = false;  // the broker accepted the connection
    bool rebirthAsked = false;
    bool refused = false;  // the broker answered the connection with a refusal
    uint64_t nextBdSeq = 0;
    uint64_t bdSeq = 0;
    uint64_t seq = 0;
    uint64_t outstandingBytes = 0;
    std::unordered_map<int, uint64_t> pendingBytes;  // handed to the library, not yet sent
    std::unordered_set<int> sentEarly;
    // Decimation, gathered on the worker per interval of sample time (a compare and a few
    // stores per value) and handed over a slot per interval: far cheaper than a ring entry per
    // value.
    std::vector<Aggregate> gathering;  // the worker's
    std::vector<uint32_t> gatheringTouched;
    int64_t boundaryNs = 0;  // where the worker's current interval of sample time ends
    std::vector<IntervalSlot> slots;
    std::atomic<uint64_t> slotHead{0};
    std::atomic<uint64_t> slotTail{0};

    // Worker (or, once the worker is gone, the control thread): hands the gathered interval
    // over, or counts its values as dropped when every slot is taken.
    void handOver() {
        if (gatheringTouched.empty()) return;
        const uint64_t next = slotHead.load(std::memory_order_relaxed);
        if (next - slotTail.load(std::memory_order_acquire) == kIntervalSlots) {
            uint64_t values = 0;
            for (uint32_t i : gatheringTouched) values += gathering[i].count;
            dropped.fetch_add(values, std::memory_order_relaxed);
        } else {
            IntervalSlot& slot = slots[next % kIntervalSlots];
            slot.touched = gatheringTouched;
            for (uint32_t i : gatheringTouched) slot.signals[i] = gathering[i];
            slotHead.store(next + 1, std::memory_order_release);
        }
        for (uint32_t i : gatheringTouched) gathering[i].count = 0;
        gatheringTouched.clear();
    }

    void gather(uint32_t index, int64_t timeNs, double physical, std::string_view text) {
        if (timeNs >= boundaryNs) {
            handOver();
            const int64_t interval = std::chrono::nanoseconds(s.interval).count();
            boundaryNs = (timeNs / interval + 1) * interval;
        }
        Aggregate& a = gathering[index];
        if (a.count == 0) {
            gatheringTouched.push_back(index);
            a.minimum = physical;
            a.maximum = physical;
        } else {
            a.minimum = std::min(a.minimum, physical);
            a.maximum = std::max(a.maximum, physical);
        }
        a.last = physical;
        a.lastNs = timeNs;
        a.lastText = text.empty() ? nullptr : text.data();
        a.lastTextLength = static_cast<uint32_t>(text.size());
        ++a.count;
    }
    int64_t latestSampleNs = 0;
    LiveFigures previousFigures;
    Clock::time_point previousFiguresAt{};
    bool errorTold = false;

    std::string topic(const char* type, bool device) const {
        return sparkplug::topicText({s.group, type, s.edge, device ? s.device : ""});
    }
    uint64_t nextSeq() {
        const uint64_t v = seq;
        seq = (seq + 1) % 256;
        return v;
    }

    void tell(const std::string& what) {
        // The run's own output must not drown in a broker that is away: once, until it is back.
        if (errorTold) return;
        errorTold = true;
        std::fprintf(stderr, "xcp_task: MQTT: %s; trying again\n", what.c_str());
    }

    bool send(const std::string& topicText, const Payload& payload, int qos, uint64_t values) {
        std::string bytes;
        payload.SerializeToString(&bytes);
        int id = 0;
        if (!client->publish(topicText, bytes, qos, false, &id)) {
            dropped.fetch_add(values, std::memory_order_relaxed);
            return false;
        }
        // The library may write the message at once and report it sent before publish returns.
        if (sentEarly.erase(id) == 0) {
            pendingBytes[id] = bytes.size();
            outstandingBytes += bytes.size();
        }
        messages.fetch_add(1, std::memory_order_relaxed);
        published.fetch_add(values, std::memory_order_relaxed);
        return true;
    }

    Payload ndeath() const {
        Payload p;
        p.set_timestamp(epochMs());
        Metric* m = p.add_metrics();
        m->set_name("bdSeq");
        m->set_datatype(Payload::UInt64);
        m->set_long_value(bdSeq);
        return p;
    }

    void addStateMetrics(Payload& p, bool birth) {
        MqttRunState st;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            st = state;
        }
        const Clock::time_point now = Clock::now();
        double valuesRate = 0;
        double messagesRate = 0;
        if (previousFiguresAt != Clock::time_point{}) {
            const double seconds = std::chrono::duration<double>(now - previousFiguresAt).count();
            if (seconds > 0) {
                valuesRate =
                    static_cast<double>(st.figures.values - previousFigures.values) / seconds;
                messagesRate =
                    static_cast<double>(st.figures.daqMessages - previousFigures.daqMessages) /
                    seconds;
            }
        }
        if (!birth) {
            previousFigures = st.figures;
            previousFiguresAt = now;
        }
        const double lagMs =
            latestSampleNs != 0 ? static_cast<double>(epochNs() - latestSampleNs) / 1e6 : 0.0;
        for (const StateMetric& sm : kStateMetrics) {
            Metric* m = p.add_metrics();
            if (birth) m->set_name(sm.name);
            m->set_alias(sm.alias);
            m->set_datatype(static_cast<uint32_t>(sm.type));
            m->set_timestamp(p.timestamp());
            switch (sm.alias) {
                case kElapsed:
                    m->set_double_value(st.figures.elapsedSeconds);
                    break;
                case kDatagrams:
                    m->set_long_value(st.figures.datagrams);
                    break;
                case kDaqMessages:
                    m->set_long_value(st.figures.daqMessages);
                    break;
                case kValues:
                    m->set_long_value(st.figures.values);
                    break;
                case kValuesPerSecond:
                    m->set_double_value(valuesRate);
                    break;
                case kDaqMessagesPerSecond:
                    m->set_double_value(messagesRate);
                    break;
                case kLost:
                    m->set_long_value(st.figures.lost);
                    break;
                case kFramesRefused:
                    m->set_long_value(st.framesRefused);
                    break;
                case kLag:
                    m->set_double_value(lagMs);
                    break;
                case kClockCorrelation:
                    m->set_boolean_value(st.clockCorrelation);
                    break;
                case kClockDrift:
                    m->set_double_value(st.clockDriftPpm);
                    break;
                case kPublisherDropped:
                    m->set_long_value(dropped.load(std::memory_order_relaxed));
                    break;
                case kRebirth:
                    break;
            }
        }
    }

    void publishBirths() {
        seq = 0;
        Payload node;
        node.set_timestamp(epochMs());
        node.set_seq(nextSeq());
        Metric* bd = node.add_metrics();
        bd->set_name("bdSeq");
        bd->set_datatype(Payload::UInt64);
        bd->set_long_value(bdSeq);
        Metric* rebirth = node.add_metrics();
        rebirth->set_name("Node Control/Rebirth");
        rebirth->set_alias(kRebirth);
        rebirth->set_datatype(Payload::Boolean);
        rebirth->set_boolean_value(false);
        addStateMetrics(node, true);
        Payload::PropertySet* props = bd->mutable_properties();
        setProperty(*props, "slave", slave);
        setProperty(*props, "mode", s.decimate ? std::string("decimated") : "every value");
        setProperty(*props, "interval_ms", static_cast<uint64_t>(s.interval.count()));
        if (send(topic("NBIRTH", false), node, 0, 0)) births.fetch_add(1);

        Payload device;
        device.set_timestamp(epochMs());
        device.set_seq(nextSeq());
        for (const SignalMeta& sig : signals) {
            Metric* m = device.add_metrics();
            m->set_name(sig.name);
            m->set_alias(sig.alias);
            m->set_datatype(static_cast<uint32_t>(dataTypeOf(sig.kind)));
            m->set_timestamp(device.timestamp());
            m->set_is_null(true);
            Payload::PropertySet* p = m->mutable_properties();
            setProperty(*p, "unit", sig.unit);
            setProperty(*p, "daq", static_cast<uint64_t>(sig.daqList));
            setProperty(*p, "list", sig.listName);
            setProperty(*p, "event", sig.event);
        }
        send(topic("DBIRTH", true), device, 0, 0);
        rebirthAsked = false;
    }

    void onMessage(const std::string& topicText, const uint8_t* data, size_t length) {
        const auto t = sparkplug::parseTopic(topicText);
        if (!t || t->type != "NCMD" || t->edge != s.edge) return;
        Payload p;
        if (!p.ParseFromArray(data, static_cast<int>(length))) return;
        for (const Metric& m : p.metrics()) {
            const bool named = m.name() == "Node Control/Rebirth";
            const bool aliased = !m.has_name() && m.alias() == kRebirth;
            if ((named || aliased) && m.value_case() == Metric::kBooleanValue &&
                m.boolean_value()) {
                rebirthAsked = true;
            }
        }
    }

    // Takes what the ring holds (every value) or the intervals the worker handed over
    // (decimated) into DDATA messages.
    void drain(bool endOfInterval) {
        const uint64_t last = head.load(std::memory_order_acquire);
        uint64_t first = tail.load(std::memory_order_relaxed);
        Payload data;
        uint64_t inMessage = 0;
        const auto flush = [&] {
            if (data.metrics_size() == 0) return;
            data.set_timestamp(epochMs());
            data.set_seq(nextSeq());
            send(topic("DDATA", true), data, 0, inMessage);
            data.Clear();
            inMessage = 0;
        };
        for (; first != last; ++first) {
            const Entry& e = ring[first & mask];
            latestSampleNs = std::max(latestSampleNs, e.timeNs);
            const SignalMeta& sig = signals[e.signal];
            const std::string_view text(e.text != nullptr ? e.text : "", e.textLength);
            Metric* m = data.add_metrics();
            m->set_alias(sig.alias);
            m->set_timestamp(static_cast<uint64_t>(e.timeNs / 1000000));
            setValue(*m, sig.kind, e.physical, text);
            Payload::PropertySet* p = m->mutable_properties();
            setProperty(*p, "time_ns", static_cast<uint64_t>(e.timeNs));
            setProperty(*p, "raw", MetricKind::Double, e.raw);
            if (++inMessage == kMetricsPerMessage) flush();
        }
        tail.store(last, std::memory_order_release);
        flush();
        if (!s.decimate || !endOfInterval) return;
        // The intervals the worker handed over, a DDATA each.
        for (uint64_t slot = slotTail.load(std::memory_order_relaxed);
             slot != slotHead.load(std::memory_order_acquire); ++slot) {
            const IntervalSlot& interval = slots[slot % kIntervalSlots];
            for (uint32_t i : interval.touched) {
                const Aggregate& a = interval.signals[i];
                const SignalMeta& sig = signals[i];
                latestSampleNs = std::max(latestSampleNs, a.lastNs);
                Metric* m = data.add_metrics();
                m->set_alias(sig.alias);
                m->set_timestamp(static_cast<uint64_t>(a.lastNs / 1000000));
                setValue(
                    *m, sig.kind, a.last,
                    std::string_view(a.lastText != nullptr ? a.lastText : "", a.lastTextLength));
                Payload::PropertySet* p = m->mutable_properties();
                setProperty(*p, "time_ns", static_cast<uint64_t>(a.lastNs));
                setProperty(*p, "min", sig.kind, a.minimum);
                setProperty(*p, "max", sig.kind, a.maximum);
                setProperty(*p, "count", a.count);
                inMessage += a.count;
            }
            slotTail.store(slot + 1, std::memory_order_release);
            flush();
        }
    }

    void interval() {
        if (!sessionUp) return;
        if (rebirthAsked) publishBirths();
        // A broker that does not keep up: leave the values in the ring, which fills and drops.
        if (outstandingBytes > s.bufferBytes / 4) return;
        drain(true);
        Payload node;
        node.set_timestamp(epochMs());
        node.set_seq(nextSeq());
        addStateMetrics(node, false);
        send(topic("NDATA", false), node, 0, 0);
    }

    void run() {
        client->onConnect([this](int rc) {
            if (rc != 0) {
                // Not from within the library's callback: the loop below hangs up.
                tell("the broker refused the connection (" + std::to_string(rc) + ")");
                refused = true;
                return;
            }
            sessionUp = true;
            errorTold = false;
            connections.fetch_add(1);
            client->subscribe(topic("NCMD", false), 0);
            publishBirths();
        });
        client->onDisconnect([this](int) { sessionUp = false; });
        client->onPublish([this](int id) {
            const auto found = pendingBytes.find(id);
            if (found == pendingBytes.end()) {
                sentEarly.insert(id);
                return;
            }
            outstandingBytes -= found->second;
            pendingBytes.erase(found);
        });
        client->onMessage(
            [this](const std::string& t, const uint8_t* d, size_t n) { onMessage(t, d, n); });

        auto backOff = std::chrono::duration_cast<Clock::duration>(kFirstBackOff);
        Clock::time_point nextAttempt = Clock::now();
        Clock::time_point nextInterval = Clock::now() + s.interval;
        std::optional<Clock::time_point> finalUntil;
        for (;;) {
            const bool stopping = stop.load(std::memory_order_acquire);
            if (stopping && !finalUntil) finalUntil = Clock::now() + kFinalFlush;
            if (!client->connected()) {
                sessionUp = false;
                pendingBytes.clear();
                sentEarly.clear();
                outstandingBytes = 0;
                if (stopping) break;
                if (Clock::now() >= nextAttempt) {
                    // The will goes with the CONNECT packet: bdSeq counts the connections
                    // made, not the attempts that found no broker.
                    bdSeq = nextBdSeq;
                    std::string will;
                    ndeath().SerializeToString(&will);
                    client->setWill(topic("NDEATH", false), will, 1, false);
                    std::string why;
                    if (client->connect(why)) {
                        nextBdSeq = (nextBdSeq + 1) % 256;
                        backOff = std::chrono::duration_cast<Clock::duration>(kFirstBackOff);
                    } else {
                        tell(why);
                        nextAttempt = Clock::now() + backOff;
                        backOff = std::min<Clock::duration>(backOff * 2, kLongestBackOff);
                    }
                }
                if (!client->connected()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
            }
            if (!client->loop(10) || refused) {
                if (refused) client->disconnect();
                refused = false;
                nextAttempt = Clock::now() + backOff;
                backOff = std::min<Clock::duration>(backOff * 2, kLongestBackOff);
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (stopping && sessionUp) {
                // What is left: published while the broker takes it, for at most a second.
                if (outstandingBytes <= s.bufferBytes / 4) drain(true);
                const bool empty = tail.load() == head.load() &&
                                   slotTail.load() == slotHead.load() && outstandingBytes == 0;
                if (empty || now >= *finalUntil) break;
                continue;
            }
            if (stopping && now >= *finalUntil) break;
            if (now >= nextInterval) {
                interval();
                nextInterval = std::max(nextInterval + s.interval, now);
            }
        }
        if (sessionUp) {
            Payload death;
            death.set_timestamp(epochMs());
            death.set_seq(nextSeq());
            send(topic("DDEATH", true), death, 0, 0);
            std::string bytes;
            ndeath().SerializeToString(&bytes);
            client->publish(topic("NDEATH", false), bytes, 1, false);
            for (int i = 0; i < 50 && client->loop(10) && !pendingBytes.empty(); ++i) {
            }
        }
        // Whatever stayed behind did not reach the broker.
        dropped.fetch_add(head.load() - tail.load(), std::memory_order_relaxed);
        tail.store(head.load());
        for (uint64_t slot = slotTail.load(); slot != slotHead.load(); ++slot) {
            const IntervalSlot& interval = slots[slot % kIntervalSlots];
            for (uint32_t i : interval.touched) {
                dropped.fetch_add(interval.signals[i].count, std::memory_order_relaxed);
            }
        }
        slotTail.store(slotHead.load());
        client->disconnect();
    }
};

MqttPublisher::MqttPublisher(const MeasurementPlan& plan, MqttSettings settings, std::string slave)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {
    impl_->slave = std::move(slave);
    for (const SignalDescriptor& d : describeSignals(plan)) {
        SignalMeta m;
        m.name = d.name;
        m.alias = kFirstSignalAlias + d.index;
        m.kind = kindOf(d);
        m.unit = d.unit;
        m.daqList = d.daqList;
        m.wholeNumbers = d.wholeNumbers;
        for (const PlannedList& l : plan.lists) {
            if (l.daqList == d.daqList) {
                m.listName = l.name;
                m.event = l.trigger;
            }
        }
        impl_->signals.push_back(std::move(m));
    }
    impl_->gathering.resize(impl_->signals.size());
    impl_->slots.resize(kIntervalSlots);
    for (IntervalSlot& slot : impl_->slots) slot.signals.resize(impl_->signals.size());
}

MqttPublisher::~MqttPublisher() { finish(); }

bool MqttPublisher::start(std::string& why) {
    MqttSettings& s = settings_;
    sparkplug::ClientOptions options;
    if (!sparkplug::parseBrokerUrl(s.url, options.broker, why)) return false;
    for (const auto& [what, id] : {std::pair<const char*, const std::string*>{"group", &s.group},
                                   {"edge node", &s.edge},
                                   {"device", &s.device}}) {
        if (!sparkplug::isValidId(*id)) {
            why = std::string("the Sparkplug ") + what + " id \"" + *id +
                  "\" must be a non-empty text without '/', '+' or '#'";
            return false;
        }
    }
    if (s.interval.count() < 1) {
        why = "the MQTT interval must be at least 1 ms";
        return false;
    }
    if (!sparkplug::loadCredentials(s.credentialsFile, options.credentials, why)) return false;
    options.caFile = s.caFile;
    options.certFile = s.certFile;
    options.keyFile = s.keyFile;
    options.keepAliveSeconds = s.keepAliveSeconds;
    options.clientId = "measlink-" + s.edge;
    Impl& impl = *impl_;
    impl.s = s;
    impl.client = std::make_unique<sparkplug::MqttClient>(options);
    if (!impl.client->configure(why)) return false;
    size_t capacity = 1024;
    while (!s.decimate && capacity * 2 * sizeof(Entry) <= s.bufferBytes) capacity *= 2;
    impl.ring = std::make_unique_for_overwrite<Entry[]>(capacity);
    impl.mask = capacity - 1;
    impl.gatheringTouched.reserve(impl.signals.size());
    for (IntervalSlot& slot : impl.slots) slot.touched.reserve(impl.signals.size());
    impl.thread = std::thread([&impl] { impl.run(); });
    return true;
}

void MqttPublisher::take(const MeasuredValue& v) {
    if (v.signal == nullptr || !impl_->thread.joinable()) return;
    Impl& impl = *impl_;
    if (settings_.decimate) {
        impl.gather(static_cast<uint32_t>(v.signal->index), toNs(v.sampleTime), v.physical, v.text);
        return;
    }
    const uint64_t head = impl.head.load(std::memory_order_relaxed);
    const uint64_t capacity = impl.mask + 1;
    if (head - impl.tailSeen >= capacity) {
        impl.tailSeen = impl.tail.load(std::memory_order_acquire);
        if (head - impl.tailSeen >= capacity) {
            impl.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    impl.ring[head & impl.mask] = Entry{static_cast<uint32_t>(v.signal->index),
                                        static_cast<uint32_t>(v.text.size()),
                                        toNs(v.sampleTime),
                                        v.physical,
                                        v.raw,
                                        v.text.empty() ? nullptr : v.text.data()};
    impl.head.store(head + 1, std::memory_order_release);
}

void MqttPublisher::setState(const MqttRunState& state) {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    impl_->state = state;
}

void MqttPublisher::finish() {
    if (!impl_ || !impl_->thread.joinable()) return;
    // No value comes any more (the worker is gone): the last interval is handed over from here.
    if (settings_.decimate) impl_->handOver();
    impl_->stop.store(true, std::memory_order_release);
    impl_->thread.join();
}

MqttCounts MqttPublisher::counts() const {
    MqttCounts c;
    c.valuesPublished = impl_->published.load();
    c.valuesDropped = impl_->dropped.load();
    c.messages = impl_->messages.load();
    c.connections = impl_->connections.load();
    c.births = impl_->births.load();
    return c;
}

std::string defaultEdgeId(const std::string& taskName) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::snprintf(host, sizeof host, "host");
    return sparkplug::idOf(std::string(host) + "_" + taskName);
}

}  // namespace xcptask
