// A small XCP-on-UDP slave for the transport's tests.
//
// Bound to a loopback address at port 0 (read back with port()), it walks every datagram that a
// client sends into XCP-on-Ethernet messages, records each command packet with its CTR, and sends
// back the datagrams that the test's script returns for it, to the sender. It can also send
// datagrams of its own to the last client at any time. Its thread waits at most 10 ms at a time
// and is stopped and joined by the destructor.
#ifndef TESTS_TRANSPORT_UDP_XCP_RESPONDER_H
#define TESTS_TRANSPORT_UDP_XCP_RESPONDER_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace transport_test {

using Bytes = std::vector<uint8_t>;

// One XCP-on-Ethernet message: LEN and CTR little-endian, then the packet.
Bytes message(const Bytes& packet, uint16_t counter = 0);
// Messages back to back in one datagram, with CTRs counting up from firstCounter.
Bytes datagram(const std::vector<Bytes>& packets, uint16_t firstCounter = 0);

struct Reply {
    Bytes datagram;
    std::chrono::milliseconds delay{0};  // waited before this datagram is sent
};

struct Command {
    Bytes packet;      // PID first
    uint16_t counter;  // CTR of its message
};

class XcpResponder {
public:
    using Script = std::function<std::vector<Reply>(const Bytes& command)>;

    // family: AF_INET (127.0.0.1) or AF_INET6 (::1). The default script answers every command
    // with the positive response {0xFF, command PID}.
    explicit XcpResponder(int family = AF_INET);
    ~XcpResponder();
    XcpResponder(const XcpResponder&) = delete;
    XcpResponder& operator=(const XcpResponder&) = delete;

    bool bound() const { return fd >= 0; }
    uint16_t port() const { return boundPort; }

    void setScript(Script script);
    // Sends a datagram to the client that sent the last command; false when none has yet.
    bool send(const Bytes& datagram);

    std::vector<Command> commands();
    std::vector<Bytes> rawDatagrams();
    // Wait until `count` commands have arrived, or `count` replies have been sent (loopback
    // delivers a datagram into the receiver's queue before sendto returns); false when `timeout`
    // passed first.
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout);
    bool waitForRepliesSent(std::size_t count, std::chrono::milliseconds timeout);

private:
    void run();

    int fd = -1;
    uint16_t boundPort = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards everything below
    std::condition_variable arrived;
    Script script;
    std::vector<Command> received;
    std::vector<Bytes> raw;
    std::size_t repliesSent = 0;
    sockaddr_storage client{};
    socklen_t clientLength = 0;
    std::thread thread;  // last: started once everything above exists
};

}  // namespace transport_test

#endif
