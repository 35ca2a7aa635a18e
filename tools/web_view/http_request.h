// The few parts of HTTP/1.1 that the live view's server reads from a client, as pure functions
// over the bytes received: the request line and headers, the name part of Host, and a byte range.
//
// What is accepted: a request line "METHOD SP /target SP HTTP/1.0|1.1" and header lines
// "Name: value", each ended by CRLF (a bare LF is taken too), up to an empty line. Anything else
// (a target that is not a path, a header line without a colon, an obsolete folded line, bytes
// below 0x20 other than tab) makes the request malformed, which the server answers with 400 and
// a close; it never guesses at what a client meant.
#ifndef WEB_VIEW_HTTP_REQUEST_H
#define WEB_VIEW_HTTP_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webview {

struct HttpRequest {
    std::string method;
    std::string path;   // the target up to '?'
    std::string query;  // after '?', without it
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    // The first header of this lower-case name, or nullopt.
    std::optional<std::string_view> header(std::string_view name) const;
    // Whether the connection stays open after the answer.
    bool keepAlive() const;
};

// ASCII letters in lower case, as header names and host names compare.
std::string lowerCase(std::string_view s);

// Where the headers end in what has been received: the offset just past the empty line, or
// nullopt while it has not come yet.
std::optional<size_t> endOfHeaders(std::string_view received);

// The request in `head` (everything up to and including the empty line); nullopt when it is
// malformed.
std::optional<HttpRequest> parseRequest(std::string_view head);

// The name part of a Host value in lower case: "[::1]" of "[::1]:8080", "localhost" of
// "LocalHost:80". nullopt when it is empty or what follows the name is not ":" and digits.
std::optional<std::string> hostName(std::string_view value);

// The number after "key=" in a query "a=1&b=2", or nullopt when the key is missing or its value
// is not a whole number.
std::optional<int64_t> queryNumber(std::string_view query, std::string_view key);

// What a Range header asks of a file of `length` bytes. One range is served; a header with more
// than one range, or one that does not parse, is answered with the whole file, as a server may
// (a multipart answer would be as large as the ranges asked for, and a client asking for
// thousands of them is not a browser).
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    size_t first = 0;
    size_t last = 0;  // inclusive
};
ByteRange chooseRange(std::optional<std::string_view> header, size_t length);

}  // namespace webview

#endif
