// The live view's server with real connections on loopback while values are published at a
// high rate: a client that connects to the stream and reads nothing holds up neither the
// publisher nor the other pages, costs no memory that grows with the run, and is given up on at
// the end; a page that reads gets the last values; a closed page frees its stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tools/web_view/web_view.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

void sendAll(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string get(int port, const std::string& target) {
    const int fd = connectTo(port);
    EXPECT_GE(fd, 0);
    sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class WebViewServer : public ::testing::Test {
protected:
    void SetUp() override {
        files = fs::temp_directory_path() / ("web_view_files_" + std::to_string(getpid()));
        fs::create_directories(files);
        for (const char* name :
             {"index.html", "app.js", "style.css", "uPlot.iife.min.js", "uPlot.min.css"}) {
            std::ofstream(files / name) << "/* " << name << " */\n";
        }
    }
    void TearDown() override { fs::remove_all(files); }

    fs::path files;
};

TEST_F(WebViewServer, a_stalled_client_loses_only_its_own_updates) {
    constexpr size_t kSignals = 8;
    std::vector<webview::SignalInfo> signals;
    for (size_t s = 0; s < kSignals; ++s) {
        signals.push_back({"signal_" + std::to_string(s), "V", static_cast<int>(s % 2)});
    }
    webview::WebView view(
        "127.0.0.1:5555",
        {{0, "fast", "event_1ms", 1'000'000}, {1, "other", "event_1ms", 1'000'000}}, signals);
    std::string why;
    // The reading page's last update and its end must get out at the stop; a sanitizer build
    // writes them several times slower than the run's own bound allows for.
    webview::HttpLimits limits;
    limits.endDrain = std::chrono::milliseconds(2000);
    view.setLimits(limits);
    ASSERT_TRUE(view.start("127.0.0.1", 0, files, why)) << why;

    // Connected, asking for the stream, and reading nothing, with the smallest receive buffer.
    const int stalled = connectTo(view.port());
    ASSERT_GE(stalled, 0);
    const int small = 1;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendAll(stalled, "GET /stream?col_ms=5&window_s=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // A page that reads its stream throughout.
    const int reading = connectTo(view.port());
    ASSERT_GE(reading, 0);
    sendAll(reading, "GET /stream?col_ms=5&window_s=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The reader's own buffer is sized and touched before the run, so that what is measured
    // below is the server's memory and not this buffer filling up.
    constexpr size_t kKept = 2U << 20;
    constexpr size_t kRead = 64U << 10;
    std::string received(2 * kKept + kRead, ' ');
    received.clear();
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        char buf[kRead];
        for (ssize_t n; (n = recv(reading, buf, sizeof buf, 0)) > 0;) {
            // An update of a 10 s window is well below 2 MiB; keep no more.
            if (received.size() + static_cast<size_t>(n) > 2 * kKept + kRead) {
                received.erase(0, received.size() - kKept);
            }
            received.append(buf, static_cast<size_t>(n));
        }
        readerDone = true;
    });
    for (auto end = std::chrono::steady_clock::now() + 5s;
         view.openStreams() < 2 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(view.openStreams(), 2);

    // Four million values over two minutes of sample time: the first minute fills the rings,
    // the second may add nothing that stays.
    constexpr int64_t kValues = 4'000'000;
    constexpr int64_t kStart = 1'700'000'000'000'000'000;
    constexpr int64_t kStep = 240'000;  // ns between values of one signal
    long before = 0;
    for (int64_t i = 0; i < kValues; ++i) {
        if (i == kValues / 2) before = residentKiB();
        const size_t s = static_cast<size_t>(i) % kSignals;
        view.store().publish(s, kStart + (i / static_cast<int64_t>(kSignals)) * kStep,
                             static_cast<double>(i));
        // Now and then a pause, so that the streams' updates fall within the run.
        if (i % 500'000 == 0) std::this_thread::sleep_for(20ms);
    }
    const long after = residentKiB();
    for (size_t s = 0; s < kSignals; ++s) {
        EXPECT_EQ(view.store().latest(s).count, static_cast<uint64_t>(kValues / kSignals));
    }
    // Nothing grows with the run: not the rings, not what the stalled client does not take.
    // (The sanitizers' own bookkeeping grows with every access; their builds leave this out.)
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after - before, 4 * 1024)
        << "KiB resident at half time " << before << ", at the end " << after;
#else
    (void)before;
    (void)after;
#endif

    view.finish();
    EXPECT_EQ(view.openStreams(), 0);
    reader.join();
    close(reading);
    close(stalled);
    // The reading page's last update holds every signal's last value, then the end.
    const size_t end = received.rfind("event: end");
    ASSERT_NE(end, std::string::npos) << received.substr(0, 300);
    const size_t lastData = received.rfind("event: data", end);
    ASSERT_NE(lastData, std::string::npos);
    const std::string last = received.substr(lastData, end - lastData);
    for (size_t s = 0; s < kSignals; ++s) {
        const std::string value =
            std::to_string(kValues - static_cast<int64_t>(kSignals) + static_cast<int64_t>(s));
        EXPECT_NE(last.find("," + value + ","), std::string::npos) << "signal " << s;
    }
}

TEST_F(WebViewServer, a_closed_page_frees_its_stream_and_scripts_read_the_latest_values) {
    webview::WebView view("127.0.0.1:5555", {{0, "fast", "event_1ms", 1'000'000}},
                          {{"speed", "km/h", 0}, {"quote\"d", "", 0}});
    std::string why;
    ASSERT_TRUE(view.start("127.0.0.1", 0, files, why)) << why;
    view.store().publish(0, 1'700'000'000'123'456'789, 88.5);

    const std::string signals = get(view.port(), "/api/signals");
    EXPECT_NE(signals.find("{\"name\":\"speed\",\"list\":0,\"unit\":\"km/h\",\"values\":1,"
                           "\"value\":88.5,\"time_ns\":1700000000123456789,"
                           "\"time_s\":1700000000.123456}"),
              std::string::npos)
        << signals;
    EXPECT_NE(signals.find("{\"name\":\"quote\\\"d\",\"list\":0,\"unit\":\"\",\"values\":0,"
                           "\"value\":null}"),
              std::string::npos)
        << signals;
    EXPECT_NE(get(view.port(), "/").find("index.html"), std::string::npos);
    EXPECT_NE(get(view.port(), "/api/state").find("\"slave\":\"127.0.0.1:5555\""),
              std::string::npos);

    for (int page = 0; page < 3; ++page) {
        const int fd = connectTo(view.port());
        sendAll(fd, "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        char buf[4096];
        ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
        close(fd);
    }
    // Each closed page's stream ends at its next write.
    for (auto end = std::chrono::steady_clock::now() + 5s;
         view.openStreams() > 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(view.openStreams(), 0);
}

TEST_F(WebViewServer, a_missing_chart_library_is_named_with_the_step_that_fetches_it) {
    fs::remove(files / "uPlot.iife.min.js");
    webview::WebView view("127.0.0.1:5555", {}, {});
    std::string why;
    EXPECT_FALSE(view.start("127.0.0.1", 0, files, why));
    EXPECT_EQ(why, "the live view's file " + (files / "uPlot.iife.min.js").string() +
                       " cannot be read: its chart library uPlot comes from the npm registry; run "
                       "scripts/install-deps (it runs npm ci in tools/web_view) and build again");
}

TEST(WebAddress, is_a_port_with_an_address_before_it_or_none) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    for (const Case& c :
         {Case{"8080", true, "127.0.0.1", 8080}, Case{"0", true, "127.0.0.1", 0},
          Case{"0.0.0.0:9000", true, "0.0.0.0", 9000}, Case{"[::1]:9000", true, "::1", 9000},
          Case{"65536", false, "", 0}, Case{"http", false, "", 0}, Case{":80", false, "", 0},
          Case{"host:", false, "", 0}, Case{"-1", false, "", 0}}) {
        std::string host, why;
        int port = -1;
        EXPECT_EQ(webview::parseWebAddress(c.text, host, port, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

}  // namespace
