// A real mosquitto broker for the tests: its own config file in the test's folder, a free port
// on 127.0.0.1, plain or with TLS, started and stopped (and started again on the same port) as a
// process of the test.
#ifndef TESTS_MQTT_MOSQUITTO_BROKER_H
#define TESTS_MQTT_MOSQUITTO_BROKER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/subprocess.h"

namespace mqtt_test {

inline int freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

inline bool acceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

struct TlsFiles {
    std::string ca;
    std::string cert;
    std::string key;
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~MosquittoBroker() { stop(); }

    // Starts it (again on the same port once it had one); false when it does not listen within
    // 10 s.
    bool start(const TlsFiles* tls = nullptr) {
        if (port_ == 0) port_ = freeTcpPort();
        const std::filesystem::path config = dir_ / "mosquitto.conf";
        {
            std::ofstream out(config);
            out << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
            if (tls != nullptr) {
                out << "cafile " << tls->ca << "\ncertfile " << tls->cert << "\nkeyfile "
                    << tls->key << "\nrequire_certificate true\n";
            }
        }
        process_ = std::make_unique<test_support::Subprocess>(
            std::vector<std::string>{MOSQUITTO_PATH, "-c", config.string()},
            (dir_ / "mosquitto.out").string(), (dir_ / "mosquitto.err").string());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (acceptsConnections(port_)) return true;
            if (process_->wait(std::chrono::milliseconds(20)).has_value()) return false;
        }
        return false;
    }

    void stop() {
        if (!process_) return;
        process_->signal(SIGTERM);
        process_->wait(std::chrono::milliseconds(5000));
        process_.reset();
    }

    int port() const { return port_; }
    std::string url(bool tls = false) const {
        return std::string(tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
    }
    std::string log() const { return process_ ? process_->err() : ""; }

private:
    std::filesystem::path dir_;
    int port_ = 0;
    std::unique_ptr<test_support::Subprocess> process_;
};

}  // namespace mqtt_test

#endif
