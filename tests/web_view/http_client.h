// Plain TCP clients of the live view's server for the tests: a request written as bytes, an
// answer read until the server closes, and a client that drips its request a byte at a time.
#ifndef TESTS_WEB_VIEW_HTTP_CLIENT_H
#define TESTS_WEB_VIEW_HTTP_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace web_test {

// Connected to 127.0.0.1:port with a receive time-out, or -1.
inline int connectTo(int port, int receiveTimeoutMs = 5000) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

inline bool sendAll(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything until the server closes (or the receive time-out).
inline std::string readAll(int fd) {
    std::string reply;
    char buf[16384];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<size_t>(n));
    return reply;
}

// One request with "Connection: close" and its whole answer.
inline std::string roundTrip(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return "";
    sendAll(fd, request);
    std::string reply = readAll(fd);
    close(fd);
    return reply;
}

inline std::string get(int port, const std::string& target, const std::string& host = "127.0.0.1",
                       const std::string& headers = "") {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
                               "Connection: close\r\n\r\n");
}

// The status code of an answer, or 0.
inline int statusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return std::stoi(reply.substr(9, 3));
}

inline std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

// Sends the start of a request and then one byte every `interval`, never ending its headers,
// until the server closes the connection or stop() is called.
class DripClient {
public:
    DripClient(int port, std::chrono::milliseconds interval) : fd_(connectTo(port, 100)) {
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this, interval] {
            if (fd_ < 0 || !sendAll(fd_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) {
                cut_ = true;
                return;
            }
            char buf[512];
            while (!stop_.load()) {
                if (!sendAll(fd_, "a")) break;
                // Anything the server says (its 408) or its close ends the drip.
                const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) answer_.append(buf, static_cast<size_t>(n));
                if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
                std::this_thread::sleep_for(interval);
            }
            if (!stop_.load()) {
                cutAfter_ = std::chrono::steady_clock::now() - start_;
                cut_ = true;
            }
        });
    }
    ~DripClient() { stop(); }
    DripClient(const DripClient&) = delete;
    DripClient& operator=(const DripClient&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // After the thread has ended (stop() or the cut waited for).
    bool cut() const { return cut_.load(); }
    std::chrono::steady_clock::duration cutAfter() const { return cutAfter_; }
    const std::string& answer() const { return answer_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration cutAfter_{};
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

}  // namespace web_test

#endif
