#include "tools/ecu_sim/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace ecusim {
namespace {

sockaddr_in toSockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Endpoint fromSockaddr(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// sendmmsg takes at most this many datagrams per call here; the callers' batches are smaller.
constexpr size_t SEND_BATCH = 64;
constexpr int MAX_SEND_RETRIES = 20;
constexpr int SEND_RETRY_WAIT_MS = 5;

}  // namespace

std::optional<uint32_t> parseIpv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string formatIpv4(uint32_t address) {
    in_addr value{};
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool UdpSocket::open(uint32_t address, uint16_t port, std::string& error) {
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const sockaddr_in bound = toSockaddr({address, port});
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        error = "bind " + formatIpv4(address) + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        close();
        return false;
    }
    sockaddr_in actual{};
    socklen_t length = sizeof actual;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&actual), &length);
    local_ = fromSockaddr(actual);
    return true;
}

void UdpSocket::setBufferSizes(int sendBytes, int receiveBytes) {
    if (fd_ < 0) return;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
}

std::optional<size_t> UdpSocket::receive(std::span<uint8_t> buffer, Endpoint& from) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t received = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &length);
    if (received < 0) return std::nullopt;
    from = fromSockaddr(sender);
    return static_cast<size_t>(received);
}

size_t UdpSocket::receiveMany(std::span<uint8_t> storage, size_t each, std::span<size_t> lengths) {
    const size_t count = std::min(lengths.size(), storage.size() / each);
    std::vector<iovec> vectors(count);
    std::vector<mmsghdr> headers(count);
    for (size_t i = 0; i < count; ++i) {
        vectors[i] = {storage.data() + i * each, each};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int received =
        ::recvmmsg(fd_, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (received <= 0) return 0;
    for (size_t i = 0; i < static_cast<size_t>(received); ++i) lengths[i] = headers[i].msg_len;
    return static_cast<size_t>(received);
}

bool UdpSocket::sendTo(std::span<const uint8_t> datagram, const Endpoint& to) {
    const std::span<const uint8_t> one[1] = {datagram};
    return sendMany(one, to) == 0;
}

size_t UdpSocket::sendMany(std::span<const std::span<const uint8_t>> datagrams,
                           const Endpoint& to) {
    sockaddr_in target = toSockaddr(to);
    iovec vectors[SEND_BATCH];
    mmsghdr headers[SEND_BATCH];
    size_t failed = 0;
    size_t next = 0;
    int retries = 0;
    while (next < datagrams.size()) {
        const size_t count = std::min(SEND_BATCH, datagrams.size() - next);
        for (size_t i = 0; i < count; ++i) {
            const auto& datagram = datagrams[next + i];
            vectors[i] = {const_cast<uint8_t*>(datagram.data()), datagram.size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &target;
            headers[i].msg_hdr.msg_namelen = sizeof target;
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd_, headers, static_cast<unsigned>(count), 0);
        if (sent > 0) {
            next += static_cast<size_t>(sent);
            retries = 0;
        } else if ((errno == EAGAIN || errno == ENOBUFS) && retries < MAX_SEND_RETRIES) {
            // The socket is non-blocking for the sake of the reads; a full send buffer drains
            // within moments, so wait for it a little rather than lose the datagrams.
            ++retries;
            pollfd watched{fd_, POLLOUT, 0};
            ::poll(&watched, 1, SEND_RETRY_WAIT_MS);
        } else {
            // The first datagram of the rest cannot go (a refused port, a buffer that stays
            // full): skip it.
            ++failed;
            ++next;
            retries = 0;
        }
    }
    return failed;
}

bool UdpSocket::waitReadable(std::chrono::nanoseconds timeout) {
    if (timeout.count() < 0) timeout = std::chrono::nanoseconds(0);
    pollfd watched{fd_, POLLIN, 0};
    const timespec limit{static_cast<time_t>(timeout.count() / 1'000'000'000),
                         static_cast<long>(timeout.count() % 1'000'000'000)};
    return ::ppoll(&watched, 1, &limit, nullptr) > 0;
}

}  // namespace ecusim
