#include "tools/sparkplug/mqtt_credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sparkplug {

namespace {

constexpr size_t kLargestFile = size_t{64} * 1024;

}  // namespace

bool loadCredentials(const std::string& file, std::optional<Credentials>& out, std::string& why) {
    out.reset();
    if (file.empty()) {
        const char* user = std::getenv("MEASLINK_MQTT_USERNAME");
        if (user == nullptr || *user == '\0') return true;
        const char* password = std::getenv("MEASLINK_MQTT_PASSWORD");
        out = Credentials{user, password != nullptr ? password : ""};
        return true;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = "cannot read the credentials file " + file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "the credentials file " + file + " is not a regular file";
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        why = "the credentials file " + file +
              " may be read or written by others than its owner; chmod 600 it";
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kLargestFile) break;
    }
    ::close(fd);
    const size_t firstEnd = text.find('\n');
    Credentials c;
    c.user = text.substr(0, firstEnd);
    if (firstEnd != std::string::npos) {
        const size_t secondEnd = text.find('\n', firstEnd + 1);
        c.password =
            text.substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos
                                                                     : secondEnd - firstEnd - 1);
    }
    if (!c.user.empty() && c.user.back() == '\r') c.user.pop_back();
    if (!c.password.empty() && c.password.back() == '\r') c.password.pop_back();
    if (c.user.empty()) {
        why = "the credentials file " + file + " names no user on its first line";
        return false;
    }
    out = std::move(c);
    return true;
}

}  // namespace sparkplug
