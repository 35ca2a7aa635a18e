// A connection to an MQTT broker through libmosquitto, driven by its owner's own thread: loop()
// does the network work and runs the callbacks on that thread, so the owner needs no lock for
// what the callbacks touch. connect() and reconnect() are the owner's to call; the will must be
// set before each, since the broker takes it with the connection.
#ifndef SPARKPLUG_MQTT_CLIENT_H
#define SPARKPLUG_MQTT_CLIENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/sparkplug/mqtt_credentials.h"
#include "tools/sparkplug/mqtt_url.h"

struct mosquitto;
struct mosquitto_message;

namespace sparkplug {

struct ClientOptions {
    BrokerAddress broker;
    std::string clientId;
    std::optional<Credentials> credentials;
    std::string caFile;    // mqtts: the CA that signed the broker's certificate
    std::string certFile;  // mqtts: this client's certificate and key, where the broker asks
    std::string keyFile;
    int keepAliveSeconds = 5;
};

class MqttClient {
public:
    using ConnectHandler = std::function<void(int returnCode)>;  // 0: accepted
    using DisconnectHandler = std::function<void(int reason)>;
    using MessageHandler =
        std::function<void(const std::string& topic, const uint8_t* payload, size_t length)>;
    using PublishHandler = std::function<void(int messageId)>;

    explicit MqttClient(ClientOptions options);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sets up TLS and the credentials; false with a reason (a CA file that cannot be read).
    bool configure(std::string& why);
    void onConnect(ConnectHandler h) { onConnect_ = std::move(h); }
    void onDisconnect(DisconnectHandler h) { onDisconnect_ = std::move(h); }
    void onMessage(MessageHandler h) { onMessage_ = std::move(h); }
    void onPublish(PublishHandler h) { onPublish_ = std::move(h); }

    bool setWill(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Opens the connection (the broker's answer comes through onConnect in a later loop());
    // false with a reason when the broker cannot be reached.
    bool connect(std::string& why);
    // Network work for at most timeoutMs; false once the connection is gone.
    bool loop(int timeoutMs);
    // Queues a message; its messageId is reported to onPublish once it is sent. False when
    // there is no connection.
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 int* messageId = nullptr);
    bool subscribe(const std::string& pattern, int qos);
    void disconnect();
    bool connected() const { return connected_; }

private:
    static void connectCallback(mosquitto*, void* self, int rc);
    static void disconnectCallback(mosquitto*, void* self, int rc);
    static void messageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void publishCallback(mosquitto*, void* self, int mid);

    ClientOptions options_;
    mosquitto* handle_ = nullptr;
    bool connected_ = false;  // the socket is open (the broker may not have accepted yet)
    ConnectHandler onConnect_;
    DisconnectHandler onDisconnect_;
    MessageHandler onMessage_;
    PublishHandler onPublish_;
};

}  // namespace sparkplug

#endif
