// measlink_mqtt_dump: subscribes to the Sparkplug B messages of xcp_task --mqtt and writes the
// values it receives as the CSV's columns (time_ns,daq,name,value,unit), followed by the edge
// node and device they came from and, for decimated data, the interval's min, max and count;
// so that a fleet's values can be checked and archived. It asks every edge node whose births it
// has not seen for a rebirth, and reconnects when the broker goes away.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "sparkplug_b.pb.h"
#include "tools/command_line/command_line.h"
#include "tools/mqtt_dump/sparkplug_listener.h"
#include "tools/sparkplug/mqtt_client.h"
#include "tools/sparkplug/sparkplug_topic.h"
#include "xcp_master/safe_output_path.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitUsage = 2;
constexpr int kExitConfiguration = 3;

volatile sig_atomic_t stopRequested = 0;

extern "C" void onStopSignal(int) { stopRequested = 1; }

// A file this tool writes, opened as xcp_task opens its outputs (safe_output_path.h).
FILE* openOutput(const std::string& path, std::string& why) {
    if (path == "-") return stdout;
    xcptask::OutputRefusal refusal;
    const int fd = xcptask::openOutputFile(path, {}, refusal);
    if (fd < 0) {
        why = refusal.after("cannot write");
        return nullptr;
    }
    return ::fdopen(fd, "w");
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

int run(int argc, char** argv) {
    commandline::App app(
        "measlink_mqtt_dump: writes the values that xcp_task --mqtt publishes (Sparkplug B) as "
        "CSV rows: time_ns,daq,name,value,unit,edge,device,min,max,count",
        "measlink_mqtt_dump");
    std::string url;
    std::string group = "measlink";
    std::string edge;
    std::string device;
    std::string csvPath = "-";
    std::string eventsPath;
    double duration = 0;
    std::string ca;
    std::string cert;
    std::string key;
    std::string credentials;
    app.addOption("--broker", url, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").required();
    app.addOption("--group", group, "Sparkplug group id").captureDefault();
    app.addOption("--edge", edge, "only this edge node (default: every one)");
    app.addOption("--device", device, "only this device (default: every one)");
    app.addOption("--csv", csvPath, "where the rows go; - for standard output").captureDefault();
    app.addOption("--events", eventsPath,
                  "also write births, deaths, sequence gaps and rebirth requests here, a line "
                  "each");
    app.addOption("--duration", duration, "seconds to listen; 0 until SIGINT or SIGTERM")
        .captureDefault();
    app.addOption("--ca", ca, "mqtts: the CA file of the broker's certificate");
    app.addOption("--cert", cert, "mqtts: this client's certificate");
    app.addOption("--key", key, "mqtts: this client's key");
    app.addOption("--credentials", credentials,
                  "a file only its owner can read: user name, then password, a line each (else "
                  "MEASLINK_MQTT_USERNAME and MEASLINK_MQTT_PASSWORD)");
    if (const std::optional<int> code = app.parse(argc, argv)) return *code == 0 ? 0 : kExitUsage;

    sparkplug::ClientOptions options;
    std::string why;
    if (!sparkplug::parseBrokerUrl(url, options.broker, why) ||
        !sparkplug::loadCredentials(credentials, options.credentials, why)) {
        std::cerr << "measlink_mqtt_dump: " << why << std::endl;
        return kExitConfiguration;
    }
    for (const std::string* id : {&group, &edge, &device}) {
        if (!id->empty() && !sparkplug::isValidId(*id)) {
            std::cerr << "measlink_mqtt_dump: \"" << *id << "\" is no Sparkplug id" << std::endl;
            return kExitConfiguration;
        }
    }
    options.caFile = ca;
    options.certFile = cert;
    options.keyFile = key;
    options.clientId = "measlink-dump-" + std::to_string(::getpid());
    sparkplug::MqttClient client(options);
    if (!client.configure(why)) {
        std::cerr << "measlink_mqtt_dump: " << why << std::endl;
        return kExitConfiguration;
    }
    FILE* csv = openOutput(csvPath, why);
    FILE* events = eventsPath.empty() ? nullptr : openOutput(eventsPath, why);
    if (csv == nullptr || (!eventsPath.empty() && events == nullptr)) {
        std::cerr << "measlink_mqtt_dump: " << why << std::endl;
        return kExitConfiguration;
    }
    std::fputs("time_ns,daq,name,value,unit,edge,device,min,max,count\n", csv);
    std::fflush(csv);

    mqttdump::SparkplugListener listener(
        [&](const mqttdump::Row& r) {
            if (!device.empty() && r.device != device) return;
            std::string line = std::to_string(r.timeNs) + "," + std::to_string(r.daq) + "," +
                               csvField(r.name) + "," + csvField(r.value) + "," + csvField(r.unit) +
                               "," + r.edge + "," + r.device + ",";
            if (r.decimated) {
                line +=
                    csvField(r.minimum) + "," + csvField(r.maximum) + "," + std::to_string(r.count);
            } else {
                line += ",";
            }
            line += "\n";
            std::fputs(line.c_str(), csv);
        },
        [&](const std::string& e) {
            if (events == nullptr) return;
            std::fputs((e + "\n").c_str(), events);
            std::fflush(events);
        },
        [&](const std::string& node) {
            measlink::sparkplug::Payload p;
            p.set_timestamp(
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()));
            auto* m = p.add_metrics();
            m->set_name("Node Control/Rebirth");
            m->set_datatype(measlink::sparkplug::Payload::Boolean);
            m->set_boolean_value(true);
            std::string bytes;
            p.SerializeToString(&bytes);
            client.publish(sparkplug::topicText({group, "NCMD", node, ""}), bytes, 0, false);
        });

    const std::string pattern = std::string(sparkplug::kNamespace) + "/" + group + "/+/" +
                                (edge.empty() ? std::string("+") : edge) + "/#";
    const std::string nodePattern = std::string(sparkplug::kNamespace) + "/" + group + "/+/" +
                                    (edge.empty() ? std::string("+") : edge);
    bool told = false;
    client.onConnect([&](int rc) {
        if (rc != 0) return;
        told = false;
        client.subscribe(pattern, 0);
        client.subscribe(nodePattern, 0);
        if (events != nullptr) {
            std::fputs("CONNECTED\n", events);
            std::fflush(events);
        }
    });
    client.onMessage(
        [&](const std::string& t, const uint8_t* d, size_t n) { listener.message(t, d, n); });

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const Clock::time_point start = Clock::now();
    Clock::time_point lastFlush = start;
    Clock::time_point nextAttempt = start;
    auto backOff = std::chrono::milliseconds(100);
    while (stopRequested == 0) {
        const Clock::time_point now = Clock::now();
        if (duration > 0 && now - start >= std::chrono::duration<double>(duration)) break;
        if (!client.connected()) {
            if (now < nextAttempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (!client.connect(why)) {
                if (!told)
                    std::cerr << "measlink_mqtt_dump: " << why << "; trying again" << std::endl;
                told = true;
                nextAttempt = now + backOff;
                backOff = std::min(backOff * 2, std::chrono::milliseconds(2000));
                continue;
            }
            backOff = std::chrono::milliseconds(100);
        }
        if (!client.loop(20)) nextAttempt = Clock::now() + backOff;
        if (now - lastFlush >= std::chrono::milliseconds(200)) {
            std::fflush(csv);
            lastFlush = now;
        }
    }
    client.disconnect();
    std::fflush(csv);
    if (csv != stdout) std::fclose(csv);
    if (events != nullptr) std::fclose(events);
    if (listener.unreadable() > 0) {
        std::cerr << "measlink_mqtt_dump: " << listener.unreadable()
                  << " metrics could not be read (before their birth, or unknown)" << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "measlink_mqtt_dump: internal failure: " << e.what() << std::endl;
        return 1;
    }
}
