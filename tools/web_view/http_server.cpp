#include "tools/web_view/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace webview {

using Clock = std::chrono::steady_clock;

namespace {

// Longest sleep of the server's thread when nothing is due: the deadlines above are checked at
// least this often.
constexpr auto kLongestPoll = std::chrono::milliseconds(50);
constexpr size_t kReceiveChunk = size_t{16} * 1024;
constexpr int kLowerPriority = 10;  // nice steps below the process

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 416:
            return "Range Not Satisfiable";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// An address as Host names it: "127.0.0.1", "[::1]".
std::string hostText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + lowerCase(text) + "]";
    }
    return "";
}

std::string bracketed(std::string name) {
    name = lowerCase(name);
    if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
    return name;
}

}  // namespace

struct HttpServer::Connection {
    int fd = -1;
    std::string local;  // the address it came in on, as Host would name it
    std::string in;     // received, not yet answered
    std::string out;    // the answer's head (and a made body) not yet sent, from outAt
    size_t outAt = 0;
    std::shared_ptr<const std::string> body;  // a shared body sent after `out`
    size_t bodyAt = 0;
    size_t bodyEnd = 0;
    Clock::time_point requestSince;  // the header deadline runs from here
    Clock::time_point lastProgress;  // of the answer being sent
    bool closeAfter = false;         // once the answer has gone
    bool closed = false;
    std::unique_ptr<EventSource> stream;
    std::chrono::milliseconds interval{0};
    Clock::time_point nextPull;
    bool streamEnded = false;

    bool pending() const { return outAt < out.size() || bodyAt < bodyEnd; }
};

HttpServer::HttpServer(HttpLimits limits)
    : limits_(limits), connections_(std::make_unique<std::vector<std::unique_ptr<Connection>>>()) {
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) hosts_.insert(name);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(const std::string& path, Route answer) { routes_[path] = std::move(answer); }

void HttpServer::streamRoute(const std::string& path, StreamRoute open,
                             std::chrono::milliseconds interval, std::string busyText) {
    streamRoutes_[path] = {std::move(open), interval, std::move(busyText)};
}

void HttpServer::allowHost(const std::string& name) {
    if (!name.empty()) hosts_.insert(bracketed(name));
}

bool HttpServer::start(const std::string& host, int port, std::string& why) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = "cannot serve the live view on " + where + ": " + gai_strerror(rc);
        return false;
    }
    int error = 0;
    for (const addrinfo* a = found; a != nullptr && listenFd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            error = errno;
            close(fd);
            continue;
        }
        listenFd_ = fd;
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) {
        why = "cannot serve the live view on " + where + ": " + std::strerror(error);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    hosts_.insert(bracketed(host));
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        why = std::string("cannot serve the live view: ") + std::strerror(errno);
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void HttpServer::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
}

bool HttpServer::hostAllowed(const Connection& c, const std::string& name) const {
    return name == c.local || hosts_.find(name) != hosts_.end();
}

void HttpServer::serve() {
    // Below the measurement: a flood of requests takes this thread's time, not the worker's.
    // (On Linux a thread's own id sets its own nice value.)
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(nice + kLowerPriority, 19));
    std::vector<std::unique_ptr<Connection>>& connections = *connections_;
    std::vector<pollfd> polled;
    std::optional<Clock::time_point> drainEnd;
    for (;;) {
        Clock::time_point now = Clock::now();
        const bool stopping = stopping_.load(std::memory_order_acquire);
        if (stopping && !drainEnd) {
            drainEnd = now + limits_.endDrain;
            close(listenFd_);
            listenFd_ = -1;
        }
        for (auto& c : connections) {
            if (c->stream && !c->streamEnded && !c->pending() && (stopping || now >= c->nextPull)) {
                pullStream(*c, stopping, now);
            }
        }
        for (auto& c : connections) {
            if (c->closed) continue;
            if (c->pending()) {
                if (now - c->lastProgress >= limits_.writeTimeout) closeConnection(*c);
            } else if (!c->stream && now - c->requestSince >= limits_.headerDeadline) {
                const std::string late =
                    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: "
                    "close\r\n\r\n";
                [[maybe_unused]] const ssize_t n =
                    send(c->fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                closeConnection(*c);
            }
        }
        std::erase_if(connections, [](const auto& c) { return c->closed; });
        if (drainEnd) {
            const bool drained = std::none_of(connections.begin(), connections.end(),
                                              [](const auto& c) { return c->stream != nullptr; });
            if (drained || now >= *drainEnd) break;
        }

        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPoll);
        polled.clear();
        polled.push_back({wakeFd_, POLLIN, 0});
        if (listenFd_ >= 0) polled.push_back({listenFd_, POLLIN, 0});
        const size_t firstConnection = polled.size();
        for (const auto& c : connections) {
            short events = 0;
            if (c->pending()) {
                events = POLLOUT;
            } else if (c->stream) {
                // Nothing is taken from a stream's client, but its close is seen.
                events = POLLIN;
                if (!c->streamEnded) {
                    const auto due = std::chrono::ceil<std::chrono::milliseconds>(
                        std::max(Clock::duration::zero(), c->nextPull - now));
                    timeout = std::min(timeout, due);
                }
            } else {
                events = POLLIN;
            }
            polled.push_back({c->fd, events, 0});
        }
        if (drainEnd) {
            timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                            std::max(Clock::duration::zero(), *drainEnd - now)));
        }
        const int ready = poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        now = Clock::now();
        if (polled[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        // The connections accepted below are polled from the next pass on.
        const size_t polledConnections = polled.size() - firstConnection;
        for (size_t i = 0; i < polledConnections; ++i) {
            Connection& c = *connections[i];
            const short revents = polled[firstConnection + i].revents;
            if (revents == 0 || c.closed) continue;
            if ((revents & POLLOUT) != 0) {
                flush(c, now);
                if (!c.closed && !c.pending() && !c.stream) answerPending(c, now);
            }
            if (!c.closed && (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.pending()) {
                receive(c, now);
            } else if (!c.closed && (revents & (POLLHUP | POLLERR)) != 0) {
                closeConnection(c);
            }
        }
        if (listenFd_ >= 0 && polled.size() > 1 && (polled[1].revents & POLLIN) != 0) accept(now);
    }
    for (auto& c : connections) closeConnection(*c);
    connections.clear();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

void HttpServer::accept(Clock::time_point now) {
    std::vector<std::unique_ptr<Connection>>& connections = *connections_;
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (connections.size() >= limits_.connections) {
            close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            c->local = hostText(local);
        }
        c->requestSince = now;
        c->lastProgress = now;
        connections.push_back(std::move(c));
        openConnections_.fetch_add(1, std::memory_order_relaxed);
    }
}

void HttpServer::receive(Connection& c, Clock::time_point now) {
    char chunk[kReceiveChunk];
    // Never more than one request's headers are held.
    const size_t room =
        c.stream ? sizeof chunk : std::min(sizeof chunk, limits_.headerBytes + 1 - c.in.size());
    const ssize_t n = recv(c.fd, chunk, room, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closeConnection(c);
        return;
    }
    if (n < 0 || c.stream) return;  // a stream's client has nothing more to ask
    c.in.append(chunk, static_cast<size_t>(n));
    answerPending(c, now);
}

void HttpServer::answerPending(Connection& c, Clock::time_point now) {
    while (!c.closed && !c.pending() && !c.closeAfter && !c.stream) {
        const std::optional<size_t> end = endOfHeaders(c.in);
        if (!end || *end > limits_.headerBytes) {
            if (c.in.size() >= limits_.headerBytes || (end && *end > limits_.headerBytes)) {
                c.in.clear();
                answer(c, {}, now);  // too large: answered as such
            }
            return;
        }
        const std::string head = c.in.substr(0, *end);
        c.in.erase(0, *end);
        answer(c, head, now);
    }
}

void HttpServer::answer(Connection& c, std::string_view head, Clock::time_point now) {
    int status = 200;
    std::string type = "text/plain";
    std::string extra;
    std::shared_ptr<const std::string> body;
    std::string ownBody;
    bool keepAlive = false;
    bool headOnly = false;
    bool noCache = false;
    size_t first = 0;
    size_t length = 0;

    const std::optional<HttpRequest> request = head.empty() ? std::nullopt : parseRequest(head);
    const std::optional<std::string_view> hostValue =
        request ? request->header("host") : std::nullopt;
    const size_t hosts =
        request
            ? static_cast<size_t>(std::count_if(request->headers.begin(), request->headers.end(),
                                                [](const auto& h) { return h.first == "host"; }))
            : 0;
    const std::optional<std::string> name = hostValue ? hostName(*hostValue) : std::nullopt;
    if (head.empty()) {
        status = 431;
        ownBody = "the request's headers are too large\n";
    } else if (!request) {
        status = 400;
        ownBody = "malformed request\n";
    } else if (hosts != 1 || !name) {
        status = 400;
        ownBody = "a request names one Host\n";
    } else if (!hostAllowed(c, *name)) {
        // A page of another site that a rebound name led here must not read the values.
        status = 421;
        ownBody =
            "this live view answers to 127.0.0.1, localhost, [::1] or its address; "
            "xcp_task --web-host NAME adds a name\n";
    } else if (request->header("transfer-encoding") ||
               (request->header("content-length") && *request->header("content-length") != "0")) {
        status = 400;
        ownBody = "a request has no body here\n";
    } else if (request->method != "GET" && request->method != "HEAD") {
        status = 405;
        extra = "Allow: GET, HEAD\r\n";
        ownBody = "GET or HEAD only\n";
    } else if (const auto s = streamRoutes_.find(request->path); s != streamRoutes_.end()) {
        headOnly = request->method == "HEAD";
        if (!headOnly &&
            openStreams_.load(std::memory_order_relaxed) >= static_cast<int>(limits_.streams)) {
            status = 503;
            ownBody = s->second.busyText;
        } else {
            c.out =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                "Cache-Control: no-cache\r\nX-Accel-Buffering: no\r\nConnection: close\r\n\r\n";
            c.outAt = 0;
            c.lastProgress = now;
            c.closeAfter = true;
            if (!headOnly) {
                c.stream = s->second.open(*request);
                c.interval = s->second.interval;
                c.nextPull = now;
                openStreams_.fetch_add(1, std::memory_order_relaxed);
            }
            flush(c, now);
            return;
        }
    } else if (const auto r = routes_.find(request->path); r != routes_.end()) {
        HttpReply reply = r->second(*request);
        status = reply.status;
        type = reply.type;
        body = std::move(reply.body);
        noCache = reply.noCache;
        keepAlive = request->keepAlive();
        headOnly = request->method == "HEAD";
        length = body ? body->size() : 0;
        if (reply.ranges && status == 200) {
            extra = "Accept-Ranges: bytes\r\n";
            // With no validators sent, an If-Range can never match: the whole file.
            const ByteRange range = request->header("if-range")
                                        ? ByteRange{ByteRange::Kind::Whole, 0, 0}
                                        : chooseRange(request->header("range"), length);
            if (range.kind == ByteRange::Kind::Part) {
                status = 206;
                first = range.first;
                extra += "Content-Range: bytes " + std::to_string(range.first) + "-" +
                         std::to_string(range.last) + "/" + std::to_string(length) + "\r\n";
                length = range.last - range.first + 1;
            } else if (range.kind == ByteRange::Kind::Unsatisfiable) {
                status = 416;
                extra += "Content-Range: bytes */" + std::to_string(length) + "\r\n";
                body.reset();
                length = 0;
            }
        }
    } else {
        status = 404;
        keepAlive = request->keepAlive();
        headOnly = request->method == "HEAD";
    }
    if (!body && !ownBody.empty()) {
        body = std::make_shared<const std::string>(std::move(ownBody));
        length = body->size();
    }

    std::string& out = c.out;
    out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (body) out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += extra;
    if (noCache) out += "Cache-Control: no-cache\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    c.outAt = 0;
    c.body = headOnly ? nullptr : body;
    c.bodyAt = first;
    c.bodyEnd = c.body ? first + length : 0;
    c.closeAfter = !keepAlive;
    c.lastProgress = now;
    flush(c, now);
}

void HttpServer::pullStream(Connection& c, bool ending, Clock::time_point now) {
    bool last = false;
    c.out = c.stream->next(ending, limits_.streamChunkBytes, last);
    c.outAt = 0;
    c.lastProgress = now;
    c.nextPull = now + c.interval;
    if (last) c.streamEnded = true;
    flush(c, now);
}

void HttpServer::flush(Connection& c, Clock::time_point now) {
    while (c.pending()) {
        iovec parts[2];
        int count = 0;
        if (c.outAt < c.out.size()) {
            parts[count++] = {c.out.data() + c.outAt, c.out.size() - c.outAt};
        }
        if (c.bodyAt < c.bodyEnd) {
            // The shared body is only read: sendmsg takes a non-const pointer for both ways.
            parts[count++] = {const_cast<char*>(c.body->data() + c.bodyAt), c.bodyEnd - c.bodyAt};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            closeConnection(c);
            return;
        }
        auto sent = static_cast<size_t>(n);
        if (n > 0) c.lastProgress = now;
        const size_t fromOut = std::min(sent, c.out.size() - c.outAt);
        c.outAt += fromOut;
        sent -= fromOut;
        c.bodyAt += sent;
    }
    c.out.clear();
    c.outAt = 0;
    c.body.reset();
    c.bodyAt = c.bodyEnd = 0;
    if (c.stream) {
        if (c.streamEnded) closeConnection(c);
        return;
    }
    if (c.closeAfter) {
        closeConnection(c);
        return;
    }
    // The next request's headers are due from now; answerPending() takes one already here.
    c.requestSince = now;
}

void HttpServer::closeConnection(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    close(c.fd);
    c.fd = -1;
    c.in = {};
    c.out = {};
    c.body.reset();
    if (c.stream) {
        c.stream.reset();
        openStreams_.fetch_sub(1, std::memory_order_relaxed);
    }
    openConnections_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace webview
