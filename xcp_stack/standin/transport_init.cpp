// Bring-up: the resets, xcpTransportInit (argument vector, host resolution, socket) and xcpInit.
#include "xcp_stack/standin/standin_state.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "xcp_stack/standin/transport_arguments.h"

namespace xcp_standin_internal {
namespace {

// Large enough for a burst of DAQ datagrams while the receive thread is held up: 8 MiB holds
// about a twentieth of a second of a 500,000 packets/s stream at the kernel's cost per datagram.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

void report(const std::string& line) {
    std::fprintf(stderr, "xcpTransportInit: %s\n", line.c_str());
    std::fflush(stderr);
}

// A host name as DNS allows it: labels of 1 to 63 letters, digits, hyphens or underscores,
// separated by dots, 253 characters at most (a trailing dot aside).
bool is_valid_host_name(const std::string& name) {
    std::string body = name;
    if (!body.empty() && body.back() == '.') body.pop_back();
    if (body.empty() || body.size() > 253) return false;
    std::size_t labelLength = 0;
    for (char character : body) {
        if (character == '.') {
            if (labelLength == 0) return false;
            labelLength = 0;
            continue;
        }
        const bool allowed =
            (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
            (character >= '0' && character <= '9') || character == '-' || character == '_';
        if (!allowed || ++labelLength > 63) return false;
    }
    return labelLength != 0;
}

// Names under the top-level domain "invalid" are reserved never to resolve (RFC 6761); they are
// refused without asking a name server.
bool is_in_reserved_invalid_domain(const std::string& name) {
    std::string body = name;
    if (!body.empty() && body.back() == '.') body.pop_back();
    const std::string suffix = "invalid";
    if (body.size() < suffix.size()) return false;
    if (strcasecmp(body.c_str() + body.size() - suffix.size(), suffix.c_str()) != 0) return false;
    return body.size() == suffix.size() || body[body.size() - suffix.size() - 1] == '.';
}

void enlarge_receive_buffer(int fd) {
    // SO_RCVBUFFORCE passes the system's limit but needs CAP_NET_ADMIN; SO_RCVBUF is capped at
    // net.core.rmem_max. Either size is only a wish: a smaller buffer still works.
    int bytes = kReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

std::string describe(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    } else if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    }
    return text;
}

// Resolves the host and connects a UDP socket to the first address that takes it.
int open_socket(const TransportOptions& options, int& fd) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    const std::string service = std::to_string(options.port);
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(options.host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        // Not an address literal: a name.
        if (!is_valid_host_name(options.host)) {
            report("host name \"" + options.host + "\" is not a valid host name");
            return XCP_STANDIN_HOST_UNRESOLVED;
        }
        if (is_in_reserved_invalid_domain(options.host)) {
            report("host \"" + options.host + "\" cannot be resolved: reserved name");
            return XCP_STANDIN_HOST_UNRESOLVED;
        }
        hints.ai_flags = AI_NUMERICSERV;
        status = ::getaddrinfo(options.host.c_str(), service.c_str(), &hints, &found);
    }
    if (status != 0) {
        report("host \"" + options.host + "\" cannot be resolved: " + ::gai_strerror(status));
        return XCP_STANDIN_HOST_UNRESOLVED;
    }
    int lastError = 0;
    fd = -1;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int candidate =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (candidate < 0) {
            lastError = errno;
            continue;
        }
        enlarge_receive_buffer(candidate);
        if (::connect(candidate, address->ai_addr, address->ai_addrlen) != 0) {
            lastError = errno;
            ::close(candidate);
            continue;
        }
        fd = candidate;
        if (options.verbose != 0) {
            std::fprintf(stderr, "xcpTransportInit: UDP to %s port %u\n",
                         describe(address->ai_addr).c_str(), options.port);
            std::fflush(stderr);
        }
        break;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        report("cannot open a UDP socket to \"" + options.host + "\" port " + service + ": " +
               std::strerror(lastError));
        return XCP_STANDIN_SOCKET_ERROR;
    }
    return XCP_STANDIN_OK;
}

void record_arguments(int argc, char** argv) {
    StackState& stack = state();
    std::lock_guard<std::mutex> guard(stack.argumentsMutex);
    stack.initArguments.clear();
    if (argc <= 0 || argv == nullptr) return;
    for (int index = 0; index < argc; ++index) {
        stack.initArguments.emplace_back(argv[index] != nullptr ? argv[index] : "");
    }
}

}  // namespace
}  // namespace xcp_standin_internal

using namespace xcp_standin_internal;

// The protocol layer keeps no state of its own beyond the transport's.
int xcpReset(void) { return XCP_STANDIN_OK; }

int xcpTransportReset(void) {
    StackState& stack = state();
    {
        std::lock_guard<std::mutex> guard(stack.rxMutex);
        close_socket_locked(stack);
    }
    clear_kept_packets();
    clear_queued_datagrams();
    stack.sendCounter.store(0);
    return XCP_STANDIN_OK;
}

int xcpTransportInit(int argc, char** argv) {
    record_arguments(argc, argv);
    TransportOptions options;
    std::string error;
    if (!parse_transport_arguments(argc, argv, options, error)) {
        report(error);
        return XCP_STANDIN_BAD_ARGUMENT;
    }
    int fd = -1;
    const int status = open_socket(options, fd);
    if (status != XCP_STANDIN_OK) return status;
    StackState& stack = state();
    std::lock_guard<std::mutex> guard(stack.rxMutex);
    close_socket_locked(stack);
    stack.socketFd.store(fd);
    stack.sendCounter.store(0);
    return XCP_STANDIN_OK;
}

int xcpInit(int argc, char** argv) {
    if (argc <= 0 || argv == nullptr) return XCP_STANDIN_BAD_ARGUMENT;
    return state().socketFd.load() < 0 ? XCP_STANDIN_NOT_READY : XCP_STANDIN_OK;
}
