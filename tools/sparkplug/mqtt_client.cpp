#include "tools/sparkplug/mqtt_client.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sparkplug {

namespace {

void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MqttClient::MqttClient(ClientOptions options) : options_(std::move(options)) {
    initialiseLibrary();
    handle_ =
        mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
    if (handle_ != nullptr) {
        mosquitto_connect_callback_set(handle_, &MqttClient::connectCallback);
        mosquitto_disconnect_callback_set(handle_, &MqttClient::disconnectCallback);
        mosquitto_message_callback_set(handle_, &MqttClient::messageCallback);
        mosquitto_publish_callback_set(handle_, &MqttClient::publishCallback);
    }
}

MqttClient::~MqttClient() {
    if (handle_ != nullptr) mosquitto_destroy(handle_);
}

bool MqttClient::configure(std::string& why) {
    if (handle_ == nullptr) {
        why = "cannot make an MQTT client (out of memory)";
        return false;
    }
    if (options_.credentials) {
        const int rc = mosquitto_username_pw_set(handle_, options_.credentials->user.c_str(),
                                                 options_.credentials->password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            why = "the MQTT credentials cannot be used: " + errorText(rc);
            return false;
        }
    }
    if (options_.broker.tls) {
        if (options_.caFile.empty()) {
            why = "mqtts:// needs the CA that signed the broker's certificate (--mqtt-ca FILE)";
            return false;
        }
        if (options_.certFile.empty() != options_.keyFile.empty()) {
            why = "a client certificate needs its key, and a key its certificate";
            return false;
        }
        const int rc = mosquitto_tls_set(
            handle_, options_.caFile.c_str(), nullptr,
            options_.certFile.empty() ? nullptr : options_.certFile.c_str(),
            options_.keyFile.empty() ? nullptr : options_.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            why = "the TLS files cannot be used (" + options_.caFile +
                  (options_.certFile.empty() ? "" : ", " + options_.certFile) +
                  "): " + errorText(rc);
            return false;
        }
    } else if (!options_.caFile.empty() || !options_.certFile.empty()) {
        why = "TLS files are given for a broker reached without TLS: use mqtts://";
        return false;
    }
    return true;
}

bool MqttClient::setWill(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
    return mosquitto_will_set(handle_, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::connect(std::string& why) {
    const int rc = mosquitto_connect(handle_, options_.broker.host.c_str(), options_.broker.port,
                                     options_.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = "cannot reach the MQTT broker " + options_.broker.host + ":" +
              std::to_string(options_.broker.port) + ": " + errorText(rc);
        connected_ = false;
        return false;
    }
    connected_ = true;
    return true;
}

bool MqttClient::loop(int timeoutMs) {
    if (!connected_) return false;
    const int rc = mosquitto_loop(handle_, timeoutMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) connected_ = false;
    return connected_;
}

bool MqttClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                         int* messageId) {
    if (!connected_) return false;
    const int rc = mosquitto_publish(handle_, messageId, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const std::string& pattern, int qos) {
    return connected_ &&
           mosquitto_subscribe(handle_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttClient::disconnect() {
    if (!connected_) return;
    mosquitto_disconnect(handle_);
    // Let the DISCONNECT packet and what is queued before it go out.
    for (int i = 0; i < 20 && mosquitto_loop(handle_, 10, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    connected_ = false;
}

void MqttClient::connectCallback(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->onConnect_) client->onConnect_(rc);
}

void MqttClient::disconnectCallback(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    client->connected_ = false;
    if (client->onDisconnect_) client->onDisconnect_(rc);
}

void MqttClient::messageCallback(mosquitto*, void* self, const mosquitto_message* m) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->onMessage_ && m != nullptr && m->topic != nullptr) {
        client->onMessage_(m->topic, static_cast<const uint8_t*>(m->payload),
                           static_cast<size_t>(m->payloadlen < 0 ? 0 : m->payloadlen));
    }
}

void MqttClient::publishCallback(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->onPublish_) client->onPublish_(mid);
}

}  // namespace sparkplug
