// --mqtt: publishes the measured values and the run's state to an MQTT broker in the Sparkplug B
// convention, so that a plant's systems and engineers see every test cell's masters through one
// broker.
//
// The master is an edge node (spBv1.0/GROUP/NBIRTH/EDGE ...), its slave a device of it (DBIRTH,
// DDATA, DDEATH on .../EDGE/DEVICE). NBIRTH carries bdSeq, "Node Control/Rebirth" and the run's
// state metrics (rates, loss, lag, clock drift, the publisher's drops), updated by NDATA every
// interval; DBIRTH carries every signal as a metric (name, alias, data type, and as properties
// its unit, DAQ list, list name and event); DDATA carries, every interval, either every value
// (by alias, with its sample time in ms as the metric's timestamp and in ns as the property
// "time_ns", and its raw value as "raw") or, decimated, each signal's last value with "min",
// "max", "count" and "time_ns" (of the last) as properties. NDEATH, with the session's bdSeq,
// is the will the broker publishes when the master dies, and is also published on a clean end.
// seq counts 0 to 255 from each NBIRTH on; bdSeq counts the connections. An NCMD with
// "Node Control/Rebirth" true is answered with a new NBIRTH and DBIRTH.
//
// The broker never slows or endangers the measurement: take() (on the measurement worker) only
// copies the value into a bounded ring and counts it as dropped when the ring is full, or, when
// decimating, folds it into its signal's figures of the current interval of sample time (an
// interval's figures go to the thread in one of 64 slots; a slot found taken drops them); the
// publisher's own thread does all the encoding and network work, connects, reconnects with a
// back-off of 0.25 s doubling to 10 s, and publishes new births after each connection. Messages
// handed to the MQTT library but not yet on the wire are bounded too: beyond a quarter of the
// buffer the ring is not drained, so that a slow broker fills the ring and the rest is dropped
// and counted.
#ifndef OUTPUTS_MQTT_PUBLISHER_H
#define OUTPUTS_MQTT_PUBLISHER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/outputs/live_figures.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"

namespace xcptask {

struct MqttSettings {
    std::string url;                 // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string group = "measlink";  // Sparkplug group id
    std::string edge;                // edge node id
    std::string device;              // device id: the slave
    std::chrono::milliseconds interval{100};
    bool decimate = false;
    uint64_t bufferBytes = uint64_t{64} << 20;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string credentialsFile;  // else MEASLINK_MQTT_USERNAME / MEASLINK_MQTT_PASSWORD
    int keepAliveSeconds = 5;
};

// What the control thread knows of the run, handed over a few times a second.
struct MqttRunState {
    LiveFigures figures;
    uint64_t framesRefused = 0;
    bool clockCorrelation = false;
    double clockDriftPpm = 0.0;
};

struct MqttCounts {
    uint64_t valuesPublished = 0;
    uint64_t valuesDropped = 0;  // the ring was full: the broker was absent or too slow
    uint64_t messages = 0;
    uint64_t connections = 0;
    uint64_t births = 0;  // NBIRTH messages
};

class MqttPublisher final : public MeasurementSink {
public:
    MqttPublisher(const MeasurementPlan& plan, MqttSettings settings, std::string slave);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Checks the settings (URL, ids, TLS files, credentials) and starts the publishing thread,
    // which connects by itself; false with a reason when the settings cannot work. A broker
    // that cannot be reached is no reason: the thread keeps trying.
    bool start(std::string& why);

    void take(const MeasuredValue& value) override;
    void setState(const MqttRunState& state);

    // Publishes what is left (for at most about a second), then DDEATH and NDEATH, disconnects
    // and stops the thread.
    void finish();

    MqttCounts counts() const;
    const std::string& edge() const { return settings_.edge; }

private:
    struct Impl;
    MqttSettings settings_;
    std::unique_ptr<Impl> impl_;
};

// "HOST_TASK" as a Sparkplug id: the default edge node id.
std::string defaultEdgeId(const std::string& taskName);

}  // namespace xcptask

#endif
