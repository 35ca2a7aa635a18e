#include "tools/web_view/http_request.h"

#include <charconv>

namespace webview {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A token of a header name or method: visible characters other than separators.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
    }
    return true;
}

bool hasControl(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
}

// The next line of `rest` without its CRLF or LF; `rest` moves past it.
std::string_view nextLine(std::string_view& rest) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<size_t> parseSize(std::string_view s) {
    if (!isDigits(s)) return std::nullopt;
    size_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Whether a comma-separated header value holds this token (case-insensitive).
bool hasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (lowerCase(trimmed(value.substr(0, comma))) == token) return true;
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
    return false;
}

}  // namespace

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

bool HttpRequest::keepAlive() const {
    const std::optional<std::string_view> connection = header("connection");
    if (minorVersion == 0) return connection && hasToken(*connection, "keep-alive");
    return !connection || !hasToken(*connection, "close");
}

std::optional<size_t> endOfHeaders(std::string_view received) {
    // A line of its own that is empty: "\n\n" or "\n\r\n" (the request line's end included).
    for (size_t at = received.find('\n'); at != std::string_view::npos;
         at = received.find('\n', at + 1)) {
        if (at + 1 < received.size() && received[at + 1] == '\n') return at + 2;
        if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n')
            return at + 3;
    }
    return std::nullopt;
}

std::optional<HttpRequest> parseRequest(std::string_view head) {
    HttpRequest request;
    std::string_view rest = head;
    const std::string_view line = nextLine(rest);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || target.front() != '/' || hasControl(target))
        return std::nullopt;
    if (version == "HTTP/1.1") {
        request.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        request.minorVersion = 0;
    } else {
        return std::nullopt;
    }
    request.method = std::string(method);
    const size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));

    while (!rest.empty()) {
        const std::string_view field = nextLine(rest);
        if (field.empty()) break;
        if (field.front() == ' ' || field.front() == '\t') return std::nullopt;  // folded
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = trimmed(field.substr(colon + 1));
        if (!isToken(name) || hasControl(value)) return std::nullopt;
        request.headers.emplace_back(lowerCase(name), std::string(value));
    }
    return request;
}

std::optional<std::string> hostName(std::string_view value) {
    value = trimmed(value);
    std::string_view name;
    std::string_view after;
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = value.substr(0, close + 1);
        after = value.substr(close + 1);
    } else {
        const size_t colon = value.find(':');
        name = value.substr(0, colon);
        after = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    }
    if (name.empty() || name == "[]") return std::nullopt;
    if (!after.empty() && (after.front() != ':' || !isDigits(after.substr(1)))) return std::nullopt;
    return lowerCase(name);
}

std::optional<int64_t> queryNumber(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != key) continue;
        const std::string_view text = pair.substr(eq + 1);
        int64_t v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}

ByteRange chooseRange(std::optional<std::string_view> header, size_t length) {
    ByteRange whole{ByteRange::Kind::Whole, 0, length == 0 ? 0 : length - 1};
    if (!header) return whole;
    std::string_view spec = trimmed(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (spec.size() < kUnit.size() || lowerCase(spec.substr(0, kUnit.size())) != kUnit)
        return whole;
    spec = trimmed(spec.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return whole;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trimmed(spec.substr(0, dash));
    const std::string_view to = trimmed(spec.substr(dash + 1));
    const ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable, 0, 0};
    if (from.empty()) {
        // The last N bytes.
        const std::optional<size_t> suffix = parseSize(to);
        if (!suffix) return whole;
        if (*suffix == 0 || length == 0) return unsatisfiable;
        const size_t n = std::min(*suffix, length);
        return {ByteRange::Kind::Part, length - n, length - 1};
    }
    const std::optional<size_t> first = parseSize(from);
    if (!first) return whole;
    std::optional<size_t> last = length == 0 ? 0 : length - 1;
    if (!to.empty()) {
        last = parseSize(to);
        if (!last || *last < *first) return whole;
    }
    if (*first >= length) return unsatisfiable;
    return {ByteRange::Kind::Part, *first, std::min(*last, length - 1)};
}

}  // namespace webview
