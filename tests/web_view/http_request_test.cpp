// The server's reading of a request's bytes: where the headers end, what is malformed, the name
// part of Host and the numbers of a query.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/web_view/http_request.h"

namespace {

using webview::hostName;
using webview::parseRequest;

TEST(HttpRequest, headers_end_at_the_first_empty_line_with_crlf_or_lf) {
    struct Case {
        std::string bytes;
        std::optional<size_t> end;
    };
    for (const Case& c : {Case{"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", 27},
                          Case{"GET / HTTP/1.1\nHost: a\n\nrest", 24},
                          Case{"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
                          Case{"GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt}}) {
        EXPECT_EQ(webview::endOfHeaders(c.bytes), c.end) << c.bytes;
    }
}

TEST(HttpRequest, reads_the_target_version_and_headers_and_refuses_what_is_malformed) {
    const std::optional<webview::HttpRequest> r = parseRequest(
        "GET /stream?col_ms=5&window_s=60 HTTP/1.0\r\nHOST:  127.0.0.1:80 \r\n"
        "Connection: Keep-Alive\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->path, "/stream");
    EXPECT_EQ(r->query, "col_ms=5&window_s=60");
    EXPECT_EQ(r->minorVersion, 0);
    EXPECT_EQ(r->header("host"), "127.0.0.1:80");
    EXPECT_TRUE(r->keepAlive());
    EXPECT_EQ(webview::queryNumber(r->query, "window_s"), 60);
    EXPECT_EQ(webview::queryNumber(r->query, "col"), std::nullopt);
    EXPECT_EQ(webview::queryNumber("a=1x", "a"), std::nullopt);
    EXPECT_FALSE(parseRequest("GET / HTTP/1.1\r\nConnection: close\r\n\r\n")->keepAlive());
    EXPECT_TRUE(parseRequest("GET / HTTP/1.1\r\n\r\n")->keepAlive());

    for (const char* bad :
         {"GET  / HTTP/1.1\r\n\r\n", "GET /\r\n\r\n", "GET * HTTP/1.1\r\n\r\n",
          "GET / HTTP/1.1 x\r\n\r\n", "G(T / HTTP/1.1\r\n\r\n",
          "GET / HTTP/1.1\r\nNo colon\r\n\r\n", "GET / HTTP/1.1\r\nBad name: x\r\n\r\n",
          "GET / HTTP/1.1\r\nA: x\r\n\tfolded\r\n\r\n", "GET / HTTP/1.1\r\nA: \x01\r\n\r\n",
          "GET /\x7f HTTP/1.1\r\n\r\n"}) {
        EXPECT_FALSE(parseRequest(bad)) << bad;
    }
}

TEST(HttpRequest, the_name_of_host_is_what_comes_before_its_port) {
    struct Case {
        const char* value;
        std::optional<std::string> name;
    };
    for (const Case& c :
         {Case{"127.0.0.1", "127.0.0.1"}, Case{"LocalHost:8080", "localhost"},
          Case{"[::1]:80", "[::1]"}, Case{"[::1]", "[::1]"}, Case{"a.example:", std::nullopt},
          Case{"a.example:8o", std::nullopt}, Case{"[::1", std::nullopt},
          Case{"[]:80", std::nullopt}, Case{":80", std::nullopt}, Case{"", std::nullopt},
          Case{"[::1]x", std::nullopt}}) {
        EXPECT_EQ(hostName(c.value), c.name) << c.value;
    }
}

}  // namespace
