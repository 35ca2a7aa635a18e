#include "tests/transport_udp/xcp_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace transport_test {

Bytes message(const Bytes& packet, uint16_t counter) {
    const auto length = static_cast<uint16_t>(packet.size());
    Bytes bytes = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(counter & 0xFF), static_cast<uint8_t>(counter >> 8)};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

Bytes datagram(const std::vector<Bytes>& packets, uint16_t firstCounter) {
    Bytes bytes;
    for (const Bytes& packet : packets) {
        const Bytes one = message(packet, firstCounter++);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

XcpResponder::XcpResponder(int family)
    : script([](const Bytes& command) {
          return std::vector<Reply>{
              {datagram({{0xFF, command.empty() ? uint8_t{0} : command[0]}})}};
      }) {
    fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_addr = in6addr_loopback;
        length = sizeof *ipv6;
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *ipv4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    boundPort = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    thread = std::thread(&XcpResponder::run, this);
}

XcpResponder::~XcpResponder() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
}

void XcpResponder::setScript(Script newScript) {
    std::lock_guard<std::mutex> guard(mutex);
    script = std::move(newScript);
}

bool XcpResponder::send(const Bytes& bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    if (clientLength == 0) return false;
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client),
                    clientLength) == static_cast<ssize_t>(bytes.size());
}

std::vector<Command> XcpResponder::commands() {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

std::vector<Bytes> XcpResponder::rawDatagrams() {
    std::lock_guard<std::mutex> guard(mutex);
    return raw;
}

bool XcpResponder::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return received.size() >= count; });
}

bool XcpResponder::waitForRepliesSent(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return repliesSent >= count; });
}

void XcpResponder::run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop.load()) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, 10) <= 0) continue;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t size = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size < 0) continue;
        std::vector<Reply> replies;
        {
            std::lock_guard<std::mutex> guard(mutex);
            client = from;
            clientLength = fromLength;
            raw.emplace_back(buffer.begin(), buffer.begin() + size);
            std::size_t position = 0;
            const auto end = static_cast<std::size_t>(size);
            while (end - position >= 4) {
                const std::size_t length = buffer[position] | (buffer[position + 1] << 8);
                const auto counter =
                    static_cast<uint16_t>(buffer[position + 2] | (buffer[position + 3] << 8));
                if (length > end - position - 4) break;
                Bytes packet(buffer.begin() + static_cast<std::ptrdiff_t>(position + 4),
                             buffer.begin() + static_cast<std::ptrdiff_t>(position + 4 + length));
                std::vector<Reply> more = script(packet);
                replies.insert(replies.end(), more.begin(), more.end());
                received.push_back(Command{std::move(packet), counter});
                position += 4 + length;
            }
        }
        arrived.notify_all();
        for (const Reply& reply : replies) {
            // Bounded: scripts use delays of a fraction of a second.
            if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
            ::sendto(fd, reply.datagram.data(), reply.datagram.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), fromLength);
            {
                std::lock_guard<std::mutex> guard(mutex);
                ++repliesSent;
            }
            arrived.notify_all();
        }
    }
}

}  // namespace transport_test
