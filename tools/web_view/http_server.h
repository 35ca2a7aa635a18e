// The live view's HTTP/1.1 server: one thread that polls the listening socket and every
// connection, with fixed bounds on everything a client can make it hold or wait for.
//
//   - A request's line and headers must arrive whole within headerDeadline of the connection's
//     start or of its previous answer, and within headerBytes; else the connection is closed
//     (408 or 431). A client that drips a byte a second is cut at the deadline.
//   - GET and HEAD only, without a body; Host must name this server (see allowHost()); a request
//     for a file with a Range gets that one range, or the whole file when it asks for several.
//   - At most `connections` connections at once (more are closed as they come) and `streams`
//     event streams (more get 503). A connection holds what it received of one request's
//     headers and one answer: a file's bytes are shared, not copied, and a stream's next text is
//     made only when everything before it has been sent, so a slow reader gets fewer updates
//     rather than a growing buffer.
//   - An answer that a client takes nothing of for writeTimeout is given up on.
//   - stop() gives each stream its last text and waits for them at most endDrain; it never
//     waits on a client beyond that.
//
// Threads: route(), streamRoute() and allowHost() before start(); the routes run on the server's
// thread; stop(), port() and the counts from any thread.
#ifndef WEB_VIEW_HTTP_SERVER_H
#define WEB_VIEW_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tools/web_view/http_request.h"

namespace webview {

struct HttpLimits {
    // A browser's request with its cookies for localhost is a few KiB; a request whose headers
    // are larger is refused rather than held.
    size_t headerBytes = size_t{32} * 1024;
    std::chrono::milliseconds headerDeadline{5000};
    size_t connections = 64;
    size_t streams = 12;
    std::chrono::milliseconds writeTimeout{2000};
    // How long stop() lets the streams take their last text; a run's end waits at most this.
    std::chrono::milliseconds endDrain{300};
    // Largest text a stream hands over at once (see EventSource::next).
    size_t streamChunkBytes = size_t{256} * 1024;
};

// What a route answers.
struct HttpReply {
    int status = 200;
    std::string type;
    std::shared_ptr<const std::string> body;
    bool noCache = false;
    bool ranges = false;  // a file: a Range header is followed
};

// A stream of text to one client (Server-Sent Events), pulled by the server's thread whenever
// its connection has sent everything before and its interval has passed, or at once when the
// server is stopping.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next text, of about `room` bytes at most; `ending` once the server stops. Sets `last`
    // when the text is the stream's end, after which the connection is closed.
    virtual std::string next(bool ending, size_t room, bool& last) = 0;
};

class HttpServer {
public:
    using Route = std::function<HttpReply(const HttpRequest&)>;
    using StreamRoute = std::function<std::unique_ptr<EventSource>(const HttpRequest&)>;

    explicit HttpServer(HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, Route answer);
    void streamRoute(const std::string& path, StreamRoute open, std::chrono::milliseconds interval,
                     std::string busyText);
    // A name that Host may give besides 127.0.0.1, localhost, [::1], the address bound and the
    // address a connection came in on (a literal address cannot be a rebound name). A name is
    // taken without a port; an IPv6 address with or without its brackets.
    void allowHost(const std::string& name);

    // Binds host:port (port 0: any free one) and starts serving; false with a reason.
    bool start(const std::string& host, int port, std::string& why);
    int port() const { return port_; }
    void stop();

    int openStreams() const { return openStreams_.load(std::memory_order_relaxed); }
    int openConnections() const { return openConnections_.load(std::memory_order_relaxed); }

private:
    struct Connection;
    struct StreamEntry {
        StreamRoute open;
        std::chrono::milliseconds interval;
        std::string busyText;
    };

    void serve();
    void accept(std::chrono::steady_clock::time_point now);
    void receive(Connection& c, std::chrono::steady_clock::time_point now);
    void answerPending(Connection& c, std::chrono::steady_clock::time_point now);
    void answer(Connection& c, std::string_view head, std::chrono::steady_clock::time_point now);
    void flush(Connection& c, std::chrono::steady_clock::time_point now);
    void pullStream(Connection& c, bool ending, std::chrono::steady_clock::time_point now);
    void closeConnection(Connection& c);
    bool hostAllowed(const Connection& c, const std::string& name) const;

    HttpLimits limits_;
    std::map<std::string, Route, std::less<>> routes_;
    std::map<std::string, StreamEntry, std::less<>> streamRoutes_;
    std::set<std::string, std::less<>> hosts_;

    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::unique_ptr<std::vector<std::unique_ptr<Connection>>> connections_;
    // Release by stop(), acquire by the server's thread in each pass: whatever was published
    // before stop() is in the streams' last text.
    std::atomic<bool> stopping_{false};
    std::atomic<int> openStreams_{0};
    std::atomic<int> openConnections_{0};
};

}  // namespace webview

#endif
