// A UDP socket on an IPv4 address, for the slave's service thread and for test masters.
#ifndef ECUSIM_UDP_SOCKET_H
#define ECUSIM_UDP_SOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/ecu_sim/xcp_slave.h"

namespace ecusim {

// The IPv4 address of dotted text ("127.0.0.1"), in host byte order.
std::optional<uint32_t> parseIpv4(const std::string& text);
std::string formatIpv4(uint32_t address);
inline bool isLoopback(uint32_t address) { return (address >> 24) == 127; }

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to address:port (port 0: any free port) and makes the socket non-blocking for
    // reads. Returns false with a message in `error`.
    bool open(uint32_t address, uint16_t port, std::string& error);
    void close();

    Endpoint local() const { return local_; }
    bool isOpen() const { return fd_ >= 0; }

    // Asks for socket buffers of this many bytes (the kernel may grant less).
    void setBufferSizes(int sendBytes, int receiveBytes);

    // One datagram if one is waiting, else nullopt. Datagrams longer than `buffer` are cut.
    std::optional<size_t> receive(std::span<uint8_t> buffer, Endpoint& from);
    // Up to out.size() waiting datagrams into buffers of `each` bytes; returns how many.
    size_t receiveMany(std::span<uint8_t> storage, size_t each, std::span<size_t> lengths);

    bool sendTo(std::span<const uint8_t> datagram, const Endpoint& to);
    // Sends the datagrams in order with as few system calls as possible; returns how many could
    // not be sent.
    size_t sendMany(std::span<const std::span<const uint8_t>> datagrams, const Endpoint& to);

    // Waits until a datagram is waiting or the time-out passes.
    bool waitReadable(std::chrono::nanoseconds timeout);

private:
    int fd_ = -1;
    Endpoint local_;
};

}  // namespace ecusim

#endif
