// A forwarding relay on loopback between an XCP master and its slave, for tests that inject
// packets from the slave's address: the master talks to the relay's port, the relay forwards each
// datagram to the slave and each answer back, and a test's hooks may inject datagrams towards the
// master (which sees them come from the address it talks to) before a datagram is forwarded.
#ifndef TESTS_TASK_PROGRAM_UDP_RELAY_H
#define TESTS_TASK_PROGRAM_UDP_RELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

// One XCP-on-Ethernet message: LEN and CTR (16 bits each, little-endian), then the packet.
inline std::vector<uint8_t> xcpMessage(uint16_t ctr, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> m = {static_cast<uint8_t>(packet.size()),
                              static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(ctr),
                              static_cast<uint8_t>(ctr >> 8)};
    m.insert(m.end(), packet.begin(), packet.end());
    return m;
}

class UdpRelay {
public:
    using Datagram = std::span<const uint8_t>;
    // Called on the relay's thread before the datagram is forwarded.
    using Hook = std::function<void(Datagram datagram, UdpRelay& relay)>;

    UdpRelay(uint16_t slavePort, Hook onCommand, Hook onSlaveDatagram)
        : onCommand_(std::move(onCommand)), onSlaveDatagram_(std::move(onSlaveDatagram)) {
        front_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        back_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = loopback(0);
        if (front_ < 0 || back_ < 0 || bind(front_, addr(any), sizeof any) != 0 ||
            bind(back_, addr(any), sizeof any) != 0) {
            throw std::runtime_error("relay: cannot bind");
        }
        sockaddr_in slave = loopback(slavePort);
        if (::connect(back_, addr(slave), sizeof slave) != 0) {
            throw std::runtime_error("relay: cannot connect to the slave");
        }
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        getsockname(front_, addr(bound), &size);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~UdpRelay() {
        stop_ = true;
        thread_.join();
        close(front_);
        close(back_);
    }

    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    uint16_t port() const { return port_; }

    // Sends a datagram to the master from the relay's port. Relay thread (hooks) only.
    void toMaster(const std::vector<uint8_t>& datagram) {
        if (haveMaster_) {
            sendto(front_, datagram.data(), datagram.size(), 0, addr(master_), sizeof master_);
        }
    }

    // The command codes the master sent, in order.
    std::vector<uint8_t> commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

    // The CTR of the last message the slave sent towards the master (relay thread, hooks).
    uint16_t lastSlaveCtr() const { return lastCtr_; }
    // The CTR of the last answer (PID 0xFF or 0xFE) the slave sent (relay thread, hooks).
    uint16_t lastAnswerCtr() const { return lastAnswerCtr_; }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static sockaddr* addr(sockaddr_in& a) { return reinterpret_cast<sockaddr*>(&a); }

    void run() {
        std::vector<uint8_t> buffer(65536);
        pollfd watch[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        while (!stop_) {
            if (poll(watch, 2, 20) <= 0) continue;
            if ((watch[0].revents & POLLIN) != 0) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t n =
                    recvfrom(front_, buffer.data(), buffer.size(), 0, addr(from), &size);
                if (n > 0) {
                    master_ = from;
                    haveMaster_ = true;
                    const Datagram d(buffer.data(), static_cast<size_t>(n));
                    if (n > 4) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        commands_.push_back(buffer[4]);
                    }
                    if (onCommand_) onCommand_(d, *this);
                    send(back_, buffer.data(), static_cast<size_t>(n), 0);
                }
            }
            if ((watch[1].revents & POLLIN) != 0) {
                const ssize_t n = recv(back_, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    const Datagram d(buffer.data(), static_cast<size_t>(n));
                    if (onSlaveDatagram_) onSlaveDatagram_(d, *this);
                    // The CTR of the datagram's last message.
                    for (size_t at = 0; at + 4 <= d.size();) {
                        const size_t len = d[at] | (d[at + 1] << 8);
                        lastCtr_ = static_cast<uint16_t>(d[at + 2] | (d[at + 3] << 8));
                        if (at + 4 < d.size() && d[at + 4] >= 0xFE) lastAnswerCtr_ = lastCtr_;
                        at += 4 + len;
                    }
                    toMaster(std::vector<uint8_t>(d.begin(), d.end()));
                }
            }
        }
    }

    Hook onCommand_;
    Hook onSlaveDatagram_;
    int front_ = -1;
    int back_ = -1;
    uint16_t port_ = 0;
    sockaddr_in master_{};
    bool haveMaster_ = false;
    uint16_t lastCtr_ = 0;
    uint16_t lastAnswerCtr_ = 0;
    mutable std::mutex mutex_;
    std::vector<uint8_t> commands_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testing_support

#endif
