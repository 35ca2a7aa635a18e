#include "tools/web_view/web_view.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace webview {

namespace fs = std::filesystem;

namespace {

constexpr auto kDataInterval = std::chrono::milliseconds(100);
constexpr int kStateEvery = 5;  // data intervals
constexpr int64_t kLongestWindowSeconds = 60;
constexpr size_t kMessagesKept = 20;

void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

template <typename Int>
void appendInteger(std::string& out, Int v) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Seconds since the epoch with microseconds: what the charts' time axis takes.
void appendSeconds(std::string& out, int64_t ns) {
    appendInteger(out, ns / 1'000'000'000);
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lld",
                  static_cast<long long>((ns % 1'000'000'000) / 1000));
    out += frac;
}

int64_t realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t queryValue(const HttpRequest& request, const char* key, int64_t fallback, int64_t low,
                   int64_t high) {
    return std::clamp(queryNumber(request.query, key).value_or(fallback), low, high);
}

const char* contentType(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

}  // namespace

bool parseWebAddress(const std::string& text, std::string& host, int& port, std::string& why) {
    const size_t colon = text.rfind(':');
    host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    int value = -1;
    const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (portText.empty() || r.ec != std::errc() || r.ptr != portText.data() + portText.size() ||
        value < 0 || value > 65535) {
        why = "the port must be a number from 0 to 65535 (0: any free port), as [ADDRESS:]PORT";
        return false;
    }
    if (host.empty()) {
        why = "the address before the colon is empty; give [ADDRESS:]PORT, e.g. 127.0.0.1:8080";
        return false;
    }
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = value;
    return true;
}

fs::path defaultWebFiles() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path installed = exe.parent_path().parent_path() / "share" / "measlink" / "www";
        if (fs::exists(installed / "index.html", ec)) return installed;
    }
    return fs::path(WEB_VIEW_BUILD_FILES);
}

// A connected page: what it asked for and how far it has been sent.
struct WebView::Stream {
    int64_t columnBuckets = 2;  // buckets per pixel column
    int64_t windowBuckets = 2000;
    // Per signal, the first bucket of the last column sent (sent again: it may have grown).
    std::vector<int64_t> from;
    int ticks = 0;
};

WebView::WebView(std::string slave, std::vector<ListInfo> lists, std::vector<SignalInfo> signals)
    : slave_(std::move(slave)),
      lists_(std::move(lists)),
      signals_(std::move(signals)),
      store_(signals_.size()) {
    for (size_t i = 0; i < signals_.size(); ++i) byName_.emplace(signals_[i].name, i);
}

WebView::~WebView() { finish(); }

size_t WebView::signalIndex(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? signals_.size() : it->second;
}

std::string WebView::url() const {
    const bool v6 = host_.find(':') != std::string::npos;
    std::string shown = host_ == "0.0.0.0" ? "127.0.0.1" : host_;
    if (v6) shown = "[" + shown + "]";
    return "http://" + shown + ":" + std::to_string(port_) + "/";
}

std::vector<uint64_t> WebView::listValuesNow() const {
    std::vector<uint64_t> values(lists_.size(), 0);
    for (size_t l = 0; l < lists_.size(); ++l) {
        for (size_t i = 0; i < signals_.size(); ++i) {
            if (signals_[i].daqList == lists_[l].daqList) values[l] += store_.latest(i).count;
        }
    }
    return values;
}

void WebView::setState(const RunState& state) {
    // Counted with the state's elapsed time, so that a page's values per second divide counts
    // and a time of the same moment (counted when a page asks, they ran ahead of a time taken
    // up to one of the control thread's passes before).
    std::vector<uint64_t> values = listValuesNow();
    const std::lock_guard lock(stateMutex_);
    state_ = state;
    listValues_ = std::move(values);
}

void WebView::addMessage(const std::string& text) {
    const std::lock_guard lock(stateMutex_);
    messages_.push_back(text);
    if (messages_.size() > kMessagesKept) messages_.erase(messages_.begin());
}

std::string WebView::signalsJson() const {
    std::string out = "{\"signals\":[";
    for (size_t i = 0; i < signals_.size(); ++i) {
        const SignalInfo& s = signals_[i];
        const LatestValue v = store_.latest(i);
        if (i > 0) out += ',';
        out += "{\"name\":";
        appendString(out, s.name);
        out += ",\"list\":";
        appendInteger(out, s.daqList);
        out += ",\"unit\":";
        appendString(out, s.unit);
        out += ",\"values\":";
        appendInteger(out, v.count);
        if (v.count > 0) {
            out += ",\"value\":";
            appendNumber(out, v.value);
            if (s.text) {
                out += ",\"text\":";
                appendString(out, s.text(v.value));
            }
            out += ",\"time_ns\":";
            appendInteger(out, v.sampleNs);
            out += ",\"time_s\":";
            appendSeconds(out, v.sampleNs);
        } else {
            out += ",\"value\":null";
        }
        out += '}';
    }
    out += "]}";
    return out;
}

std::string WebView::stateJson() const {
    RunState st;
    std::vector<std::string> messages;
    std::vector<uint64_t> listValues;
    {
        const std::lock_guard lock(stateMutex_);
        st = state_;
        messages = messages_;
        listValues = listValues_;
    }
    if (listValues.size() != lists_.size()) listValues = listValuesNow();
    const int64_t now = realtimeNs();
    std::string out = "{\"slave\":";
    appendString(out, slave_);
    out += ",\"elapsed_s\":";
    appendNumber(out, st.elapsedSeconds);
    out += ",\"datagrams\":";
    appendInteger(out, st.datagrams);
    out += ",\"daq_messages\":";
    appendInteger(out, st.daqMessages);
    out += ",\"values\":";
    appendInteger(out, st.values);
    out += ",\"lost_by_ctr\":";
    appendInteger(out, st.lostByCtr);
    out += ",\"queue_bytes\":";
    appendInteger(out, st.queueBytes);
    out += ",\"queue_limit_bytes\":";
    appendInteger(out, st.queueLimitBytes);
    out += ",\"frames_refused\":";
    appendInteger(out, st.framesRefused);
    out += ",\"clock_drift_ppm\":";
    if (st.clockCorrelation) {
        appendNumber(out, st.clockDriftPpm);
    } else {
        out += "null";
    }
    out += ",\"ended\":";
    out += st.ended ? "true" : "false";
    out += ",\"lists\":[";
    for (size_t l = 0; l < lists_.size(); ++l) {
        const ListInfo& list = lists_[l];
        int64_t newestNs = 0;
        for (size_t i = 0; i < signals_.size(); ++i) {
            if (signals_[i].daqList == list.daqList)
                newestNs = std::max(newestNs, store_.latest(i).sampleNs);
        }
        if (l > 0) out += ',';
        out += "{\"daq\":";
        appendInteger(out, list.daqList);
        out += ",\"name\":";
        appendString(out, list.name);
        out += ",\"event\":";
        appendString(out, list.event);
        out += ",\"period_ns\":";
        appendInteger(out, list.periodNs);
        out += ",\"values\":";
        appendInteger(out, listValues[l]);
        // How far the list's latest sample time lies behind the host clock now; negative when
        // it runs ahead.
        out += ",\"lag_ms\":";
        if (newestNs > 0) {
            appendNumber(out, static_cast<double>(now - newestNs) / 1e6);
        } else {
            out += "null";
        }
        out += '}';
    }
    out += "],\"messages\":[";
    for (size_t m = 0; m < messages.size(); ++m) {
        if (m > 0) out += ',';
        appendString(out, messages[m]);
    }
    out += "]}";
    return out;
}

// One "data" event: per signal, the columns from where the stream stands to the newest bucket,
// until the event reaches `room` bytes; `complete` tells whether every signal was brought up to
// its newest bucket (a page that has just connected to a long window catches up over a few).
std::string WebView::streamUpdate(Stream& stream, size_t room, bool& complete) const {
    complete = true;
    std::string out = "event: data\ndata: {\"col_ms\":";
    appendInteger(out, stream.columnBuckets * LiveStore::kBucketNs / 1'000'000);
    out += ",\"s\":[";
    bool firstSignal = true;
    for (size_t i = 0; i < signals_.size(); ++i) {
        const std::optional<int64_t> newest = store_.newestBucket(i);
        if (!newest) continue;
        if (out.size() >= room) {
            complete = false;
            break;
        }
        const int64_t k = stream.columnBuckets;
        const int64_t oldest = std::max<int64_t>(0, (*newest - stream.windowBuckets) / k * k);
        const int64_t start = std::max(stream.from[i], oldest);
        // [column, min, max, last, time of last], oldest first
        std::string columns;
        int64_t column = -1;
        BucketValues merged;
        auto flush = [&] {
            if (column < 0) return;
            columns += columns.empty() ? "[" : ",[";
            appendInteger(columns, column);
            columns += ',';
            appendNumber(columns, merged.minimum);
            columns += ',';
            appendNumber(columns, merged.maximum);
            columns += ',';
            appendNumber(columns, merged.last);
            columns += ',';
            appendSeconds(columns, merged.lastNs);
            columns += ']';
        };
        for (int64_t b = start; b <= *newest; ++b) {
            const std::optional<BucketValues> v = store_.bucket(i, b);
            if (!v) continue;
            const int64_t c = b / k;
            if (c != column) {
                flush();
                if (out.size() + columns.size() >= room) {
                    // The rest of this signal in the next event, from this column on.
                    complete = false;
                    column = -1;
                    stream.from[i] = c * k;
                    break;
                }
                column = c;
                merged = *v;
                continue;
            }
            merged.minimum = std::min(merged.minimum, v->minimum);
            merged.maximum = std::max(merged.maximum, v->maximum);
            if (v->lastNs >= merged.lastNs) {
                merged.last = v->last;
                merged.lastNs = v->lastNs;
            }
        }
        flush();
        if (!columns.empty()) {
            out += firstSignal ? "[" : ",[";
            firstSignal = false;
            appendInteger(out, i);
            out += ",[";
            out += columns;
            out += "]]";
        }
        if (column >= 0) stream.from[i] = column * k;
    }
    out += "]}\n\n";
    return out;
}

// A page's stream, as the server pulls it.
class WebView::StreamSource final : public EventSource {
public:
    StreamSource(WebView& view, Stream stream) : view_(view), stream_(std::move(stream)) {}

    std::string next(bool ending, size_t room, bool& last) override {
        bool complete = true;
        std::string text = view_.streamUpdate(stream_, room, complete);
        // The last update is the one made after the server was told to stop, which comes after
        // the last value was published; it ends the stream once it holds everything.
        const bool ends = ending && complete;
        if (stream_.ticks++ % kStateEvery == 0 || ends) {
            text += "event: state\ndata: " + view_.stateJson() + "\n\n";
        }
        if (ends) {
            text += "event: end\ndata: {}\n\n";
            last = true;
        }
        return text;
    }

private:
    WebView& view_;
    Stream stream_;
};

void WebView::allowHost(const std::string& name) { hostNames_.push_back(name); }

bool WebView::start(const std::string& host, int port, const fs::path& files, std::string& why) {
    for (const char* name :
         {"index.html", "app.js", "style.css", "uPlot.iife.min.js", "uPlot.min.css"}) {
        std::ifstream in(files / name, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        if (!in) {
            const bool chartLibrary = std::string_view(name).rfind("uPlot", 0) == 0;
            why = "the live view's file " + (files / name).string() + " cannot be read" +
                  (chartLibrary
                       ? ": its chart library uPlot comes from the npm registry; run "
                         "scripts/install-deps (it runs npm ci in tools/web_view) and build again"
                       : ": it is installed with xcp_task (cmake --install) or built beside it");
            return false;
        }
        files_["/" + std::string(name)] = {contentType(name),
                                           std::make_shared<const std::string>(body.str())};
    }
    files_["/"] = files_["/index.html"];

    server_ = std::make_unique<HttpServer>(limits_);
    for (const std::string& name : hostNames_) server_->allowHost(name);
    serveFiles();
    host_ = host;
    if (!server_->start(host, port, why)) {
        server_.reset();
        return false;
    }
    port_ = server_->port();
    return true;
}

void WebView::serveFiles() {
    for (const auto& [path, file] : files_) {
        HttpReply reply{200, file.first, file.second, true, true};
        server_->route(path, [reply](const HttpRequest&) { return reply; });
    }
    auto json = [](std::string text) {
        return HttpReply{200, "application/json",
                         std::make_shared<const std::string>(std::move(text)), false, false};
    };
    server_->route("/api/signals",
                   [this, json](const HttpRequest&) { return json(signalsJson()); });
    server_->route("/api/state", [this, json](const HttpRequest&) { return json(stateJson()); });
    server_->streamRoute(
        "/stream",
        [this](const HttpRequest& request) -> std::unique_ptr<EventSource> {
            Stream stream;
            const int64_t columnMs =
                queryValue(request, "col_ms", 10, 5, kLongestWindowSeconds * 10);
            const int64_t windowS = queryValue(request, "window_s", 10, 1, kLongestWindowSeconds);
            stream.columnBuckets =
                std::max<int64_t>(1, columnMs * 1'000'000 / LiveStore::kBucketNs);
            stream.windowBuckets = windowS * 1'000'000'000 / LiveStore::kBucketNs;
            stream.from.assign(signals_.size(), 0);
            return std::make_unique<StreamSource>(*this, std::move(stream));
        },
        kDataInterval, "too many live views are open\n");
}

int WebView::openStreams() const { return server_ ? server_->openStreams() : 0; }

void WebView::finish() {
    if (!server_) return;
    {
        const std::lock_guard lock(stateMutex_);
        state_.ended = true;
    }
    // The streams send their last update and end; the server waits for them only briefly.
    server_->stop();
    server_.reset();
}

}  // namespace webview
