// The live view of a running measurement: a small HTTP server (http_server.h) that serves a page
// of charts, a stream of the values decimated for the charts (Server-Sent Events) and JSON of
// the signals and the run's state.
//
//   GET /                the page (index.html, app.js, style.css and uPlot, from files installed
//                        with the program)
//   GET /api/signals     every signal with its list, unit and latest value (and that value as
//                        the signal shows it: "text"), for scripts
//   GET /api/state       the run's state: slave, lists and events, counts, queue, lags, drift
//   GET /stream?col_ms=C&window_s=W
//                        Server-Sent Events: "data" events ten times a second with, per signal,
//                        the smallest, largest and last value of each C ms column of sample time
//                        (so that a spike is never lost between pixels), first over the last W s;
//                        "state" events twice a second; a last "end" event when the run is over
//
// Threads: the measurement worker publishes into the LiveStore only (see live_store.h), the
// control thread sets the state, and the server's thread reads both. Each stream is pulled at
// its connection's pace: a slow browser gets fewer updates, a stalled one is cut off after its
// write time-out, and what a closed page held (its cursor) goes with its connection.
#ifndef WEB_VIEW_WEB_VIEW_H
#define WEB_VIEW_WEB_VIEW_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/web_view/http_server.h"
#include "tools/web_view/live_store.h"

namespace webview {

struct SignalInfo {
    std::string name;
    std::string unit;
    int daqList = 0;
    // How a value is shown (its A2L FORMAT, a verbal text); empty: as its number.
    std::function<std::string(double value)> text = {};
};

struct ListInfo {
    int daqList = 0;
    std::string name;
    std::string event;      // the trigger as the spec file names it
    uint64_t periodNs = 0;  // of its event; 0 when not known
};

// What the control thread knows of the run, published a few times a second.
struct RunState {
    double elapsedSeconds = 0.0;
    uint64_t datagrams = 0;
    uint64_t daqMessages = 0;
    uint64_t values = 0;
    uint64_t lostByCtr = 0;
    uint64_t queueBytes = 0;
    uint64_t queueLimitBytes = 0;
    uint64_t framesRefused = 0;
    bool clockCorrelation = false;  // the drift below is known
    double clockDriftPpm = 0.0;
    bool ended = false;
};

// "[ADDR:]PORT": the address (default 127.0.0.1) and port (0 for any free one); false with a
// reason when the text is none.
bool parseWebAddress(const std::string& text, std::string& host, int& port, std::string& why);

// Where the page's files are: beside the installed program (../share/measlink/www), else the
// build tree's copy.
std::filesystem::path defaultWebFiles();

class WebView {
public:
    WebView(std::string slave, std::vector<ListInfo> lists, std::vector<SignalInfo> signals);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Before start(): a further name that the Host of a request may give (see
    // HttpServer::allowHost), and the server's bounds.
    void allowHost(const std::string& name);
    void setLimits(const HttpLimits& limits) { limits_ = limits; }

    // Reads the page's files and starts serving; false with a reason when it cannot.
    bool start(const std::string& host, int port, const std::filesystem::path& files,
               std::string& why);
    int port() const { return port_; }
    std::string url() const;

    LiveStore& store() { return store_; }
    size_t signalIndex(const std::string& name) const;  // signals().size() when unknown
    const std::vector<SignalInfo>& signals() const { return signals_; }

    void setState(const RunState& state);
    void addMessage(const std::string& text);

    // After the last value has been published: every stream gets its last update and "end",
    // then the server stops. Waits for the streams at most HttpLimits::endDrain.
    void finish();

    int openStreams() const;

    // For the tests and the server's routes.
    std::string signalsJson() const;
    std::string stateJson() const;

private:
    struct Stream;
    class StreamSource;
    std::string streamUpdate(Stream& stream, size_t room, bool& complete) const;
    void serveFiles();
    std::vector<uint64_t> listValuesNow() const;  // per list, the values published so far

    std::string slave_;
    std::vector<ListInfo> lists_;
    std::vector<SignalInfo> signals_;
    std::map<std::string, size_t, std::less<>> byName_;
    LiveStore store_;

    mutable std::mutex stateMutex_;
    RunState state_;
    std::vector<uint64_t> listValues_;  // per list, counted when state_ was set
    std::vector<std::string> messages_;

    // path: type, body
    std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> files_;
    HttpLimits limits_;
    std::vector<std::string> hostNames_;
    std::unique_ptr<HttpServer> server_;
    std::string host_;
    int port_ = 0;
};

}  // namespace webview

#endif
