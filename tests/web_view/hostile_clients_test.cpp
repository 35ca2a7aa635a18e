// The live view's server against clients that do not behave like a browser, over real
// connections on loopback: a request dripped a byte at a time, a Range of thousands of ranges,
// a Host of another site, a stream that is never read, more connections than it serves; and a
// stop that waits on none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/web_view/http_client.h"
#include "tools/web_view/web_view.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace wt = web_test;

constexpr size_t kChartLibraryBytes = 40'000;

class HostileClients : public ::testing::Test {
protected:
    void SetUp() override {
        files = fs::temp_directory_path() / ("web_view_hostile_" + std::to_string(getpid()));
        fs::create_directories(files);
        for (const char* name : {"index.html", "app.js", "style.css", "uPlot.min.css"}) {
            std::ofstream(files / name) << "/* " << name << " */\n";
        }
        // A file as large as the chart library, each byte telling its place.
        chartLibrary.resize(kChartLibraryBytes);
        for (size_t i = 0; i < chartLibrary.size(); ++i)
            chartLibrary[i] = static_cast<char>('a' + i % 26);
        std::ofstream(files / "uPlot.iife.min.js", std::ios::binary) << chartLibrary;
    }
    void TearDown() override {
        view.reset();
        fs::remove_all(files);
    }

    void serve(const webview::HttpLimits& limits = {}, const std::vector<std::string>& hosts = {}) {
        view = std::make_unique<webview::WebView>(
            "127.0.0.1:5555", std::vector<webview::ListInfo>{{0, "fast", "event_1ms", 1'000'000}},
            std::vector<webview::SignalInfo>{{"speed", "km/h", 0}});
        view->setLimits(limits);
        for (const std::string& h : hosts) view->allowHost(h);
        std::string why;
        ASSERT_TRUE(view->start("127.0.0.1", 0, files, why)) << why;
        port = view->port();
    }

    fs::path files;
    std::string chartLibrary;
    std::unique_ptr<webview::WebView> view;
    int port = 0;
};

TEST_F(HostileClients, a_dripping_request_is_cut_at_the_header_deadline) {
    webview::HttpLimits limits;
    limits.headerDeadline = 400ms;
    serve(limits);
    wt::DripClient drip(port, 20ms);
    drip.join();
    ASSERT_TRUE(drip.cut());
    EXPECT_GE(drip.cutAfter(), 350ms);
    EXPECT_LT(drip.cutAfter(), 5s);
    EXPECT_EQ(wt::statusOf(drip.answer()), 408) << drip.answer();
    // A client that asks in time is served meanwhile and after.
    EXPECT_EQ(wt::statusOf(wt::get(port, "/api/state")), 200);
}

TEST_F(HostileClients, headers_larger_than_the_bound_are_refused) {
    webview::HttpLimits limits;
    limits.headerBytes = 4096;
    serve(limits);
    const std::string reply =
        wt::get(port, "/api/state", "127.0.0.1", "X-Large: " + std::string(5000, 'x') + "\r\n");
    EXPECT_EQ(wt::statusOf(reply), 431) << reply.substr(0, 200);
    EXPECT_EQ(wt::statusOf(wt::get(port, "/api/state", "127.0.0.1",
                                   "X-Fits: " + std::string(3000, 'x') + "\r\n")),
              200);
}

TEST_F(HostileClients, a_range_is_served_alone_and_many_ranges_get_the_whole_file) {
    serve();
    std::string flood = "bytes=0-";
    for (int i = 1; i < 2700; ++i) flood += ",0-";
    struct Case {
        std::string range;
        int status;
        size_t first;
        size_t bytes;  // of the body
        std::string contentRange;
    };
    const std::string total = "/" + std::to_string(kChartLibraryBytes);
    for (const Case& c : {
             Case{"bytes=2-5", 206, 2, 4, "bytes 2-5" + total},
             Case{"bytes=39990-", 206, 39990, 10, "bytes 39990-39999" + total},
             Case{"bytes=-3", 206, 39997, 3, "bytes 39997-39999" + total},
             Case{"bytes=0-99999999", 206, 0, kChartLibraryBytes, "bytes 0-39999" + total},
             Case{"bytes=40000-", 416, 0, 0, "bytes */40000"},
             Case{"bytes=0-1,4-5", 200, 0, kChartLibraryBytes, ""},
             Case{flood, 200, 0, kChartLibraryBytes, ""},
             Case{"bytes=5-2", 200, 0, kChartLibraryBytes, ""},
             Case{"lines=1-2", 200, 0, kChartLibraryBytes, ""},
         }) {
        const std::string reply =
            wt::get(port, "/uPlot.iife.min.js", "127.0.0.1", "Range: " + c.range + "\r\n");
        const std::string what = c.range.substr(0, 40);
        EXPECT_EQ(wt::statusOf(reply), c.status) << what << "\n" << reply.substr(0, 300);
        EXPECT_EQ(wt::bodyOf(reply), chartLibrary.substr(c.first, c.bytes)) << what;
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(c.bytes) + "\r\n"),
                  std::string::npos)
            << what;
        if (c.contentRange.empty()) {
            EXPECT_EQ(reply.find("Content-Range:"), std::string::npos) << what;
        } else {
            EXPECT_NE(reply.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos)
                << what << "\n"
                << reply.substr(0, 300);
        }
    }
}

TEST_F(HostileClients, sixteen_range_floods_at_once_each_get_the_file_once) {
    serve();
    std::string flood = "bytes=0-";
    for (int i = 1; i < 2700; ++i) flood += ",0-";
    std::vector<std::string> replies(16);
    std::vector<std::thread> clients;
    for (auto& reply : replies) {
        clients.emplace_back([&, this] {
            // Three requests on one connection, one after the other.
            const std::string request =
                "GET /uPlot.iife.min.js HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Range: " +
                flood + "\r\n\r\n";
            reply = wt::roundTrip(port, request + request + request +
                                            "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Connection: close\r\n\r\n");
        });
    }
    for (auto& t : clients) t.join();
    for (const std::string& reply : replies) {
        size_t files = 0;
        for (size_t at = reply.find(chartLibrary); at != std::string::npos;
             at = reply.find(chartLibrary, at + 1)) {
            ++files;
        }
        EXPECT_EQ(files, 3U);
        EXPECT_EQ(reply.find("multipart"), std::string::npos);
        EXPECT_NE(reply.find("\"slave\":\"127.0.0.1:5555\""), std::string::npos);
    }
}

TEST_F(HostileClients, only_requests_that_name_this_server_are_answered) {
    serve({}, {"meter.lab", "fe80::1"});
    struct Case {
        std::string host;
        int status;
    };
    const std::string own = "127.0.0.1:" + std::to_string(port);
    for (const Case& c : {
             Case{own, 200},
             Case{"127.0.0.1", 200},
             Case{"localhost:" + std::to_string(port), 200},
             Case{"LocalHost", 200},
             Case{"[::1]:8080", 200},
             Case{"meter.lab:1234", 200},
             Case{"Meter.Lab", 200},
             Case{"[fe80::1]", 200},
             Case{"attacker.example", 421},
             Case{"attacker.example:" + std::to_string(port), 421},
             Case{"127.0.0.1.attacker.example", 421},
             Case{"localhost.", 421},
             Case{"meter.lab.attacker.example", 421},
             Case{"127.0.0.1:80x", 400},
             Case{"", 400},
         }) {
        const std::string reply = wt::get(port, "/api/signals", c.host);
        EXPECT_EQ(wt::statusOf(reply), c.status) << "Host: " << c.host << "\n" << reply;
        if (c.status == 200) {
            EXPECT_NE(reply.find("\"name\":\"speed\""), std::string::npos) << c.host;
        } else {
            EXPECT_EQ(reply.find("speed"), std::string::npos) << c.host;
        }
    }
    EXPECT_EQ(wt::bodyOf(wt::get(port, "/api/signals", "attacker.example")),
              "this live view answers to 127.0.0.1, localhost, [::1] or its address; xcp_task "
              "--web-host NAME adds a name\n");
    // No Host at all, or two.
    EXPECT_EQ(wt::statusOf(wt::roundTrip(port, "GET /api/signals HTTP/1.0\r\n\r\n")), 400);
    EXPECT_EQ(wt::statusOf(wt::roundTrip(port,
                                         "GET /api/signals HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Host: attacker.example\r\n\r\n")),
              400);
    // The stream too.
    EXPECT_EQ(wt::statusOf(wt::get(port, "/stream", "attacker.example")), 421);
}

TEST_F(HostileClients, what_is_not_a_plain_get_is_refused) {
    serve();
    struct Case {
        std::string request;
        int status;
    };
    for (const Case& c : {
             Case{"POST /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405},
             Case{"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
                  400},
             Case{
                 "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                 400},
             Case{"GET http://127.0.0.1/api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
             Case{"GET /api/state HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 400},
             Case{"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n folded\r\n\r\n", 400},
             Case{"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 404},
             Case{"HEAD /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200},
         }) {
        const std::string reply = wt::roundTrip(port, c.request);
        EXPECT_EQ(wt::statusOf(reply), c.status) << c.request << "\n" << reply;
    }
    const std::string head = wt::roundTrip(
        port, "HEAD /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(wt::bodyOf(head), "");
    EXPECT_NE(head.find("Content-Length: 13\r\n"), std::string::npos) << head;
}

TEST_F(HostileClients, a_stream_that_is_never_read_is_cut_after_its_write_time_out) {
    webview::HttpLimits limits;
    limits.writeTimeout = 300ms;
    view = std::make_unique<webview::WebView>(
        "127.0.0.1:5555", std::vector<webview::ListInfo>{{0, "fast", "event_1ms", 1'000'000}}, [] {
            std::vector<webview::SignalInfo> signals;
            for (int s = 0; s < 16; ++s) signals.push_back({"s" + std::to_string(s), "", 0});
            return signals;
        }());
    view->setLimits(limits);
    // A minute of sample time in every bucket of every signal: a minute's window is far more than
    // the sockets' buffers hold.
    constexpr int64_t kStart = 1'700'000'000'000'000'000;
    for (int64_t b = 0; b < 12'000; ++b) {
        for (size_t s = 0; s < 16; ++s) {
            view->store().publish(s, kStart + b * webview::LiveStore::kBucketNs,
                                  static_cast<double>(b) + 0.123456789);
        }
    }
    std::string why;
    ASSERT_TRUE(view->start("127.0.0.1", 0, files, why)) << why;
    const int stalled = wt::connectTo(view->port());
    const int small = 1;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(wt::sendAll(
        stalled, "GET /stream?col_ms=5&window_s=60 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto since = std::chrono::steady_clock::now();
    for (auto end = since + 5s; view->openStreams() == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(view->openStreams(), 1);
    for (auto end = since + 10s; view->openStreams() > 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(view->openStreams(), 0) << "the stalled stream is still served";
    close(stalled);
}

TEST_F(HostileClients, connections_beyond_the_bound_are_closed_and_the_view_recovers) {
    webview::HttpLimits limits;
    limits.connections = 4;
    limits.headerDeadline = 500ms;
    serve(limits);
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(wt::connectTo(port));
        ASSERT_TRUE(wt::sendAll(idle.back(), "GET / HTTP/1.1\r\n"));
    }
    // A fifth is closed as it comes.
    EXPECT_EQ(wt::get(port, "/api/state"), "");
    // Once the idle ones have been cut at their deadline, a page is served again.
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         status == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        status = wt::statusOf(wt::get(port, "/api/state"));
    }
    EXPECT_EQ(status, 200);
    for (const int fd : idle) {
        EXPECT_EQ(wt::statusOf(wt::readAll(fd)), 408);
        close(fd);
    }
}

TEST_F(HostileClients, the_stop_waits_on_no_client) {
    serve();
    std::vector<std::unique_ptr<wt::DripClient>> drips;
    for (int i = 0; i < 8; ++i) drips.push_back(std::make_unique<wt::DripClient>(port, 50ms));
    // A stream that is never read, and one that reads.
    const int stalled = wt::connectTo(port);
    const int small = 1;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(wt::sendAll(stalled, "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const int reading = wt::connectTo(port);
    ASSERT_TRUE(wt::sendAll(reading, "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    for (auto end = std::chrono::steady_clock::now() + 5s;
         view->openStreams() < 2 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(view->openStreams(), 2);
    view->store().publish(0, 1'700'000'000'000'000'000, 42.5);

    const auto before = std::chrono::steady_clock::now();
    view->finish();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // The page that reads got its last value and the end.
    const std::string received = wt::readAll(reading);
    const size_t end = received.rfind("event: end");
    ASSERT_NE(end, std::string::npos) << received.substr(0, 300);
    EXPECT_NE(received.rfind(",42.5,", end), std::string::npos);
    for (auto& d : drips) {
        d->join();
        EXPECT_TRUE(d->cut());
    }
    close(stalled);
    close(reading);
}

}  // namespace
