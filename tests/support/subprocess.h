// A child process for tests and benchmarks: started with its standard output and error in files,
// waited for with a time-out, killed (and reaped) when it is dropped still running, and waited
// for until it says on its first line that it is ready.
#ifndef MEASLINK_TESTS_SUBPROCESS_H
#define MEASLINK_TESTS_SUBPROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// The first line of a process's output when it is the one asked for; else why not.
struct ReadyLine {
    std::string line;     // without its line end
    std::string failure;  // empty when the line came
    explicit operator bool() const { return failure.empty(); }
};

class Subprocess {
public:
    Subprocess(const std::vector<std::string>& argv, const std::string& stdoutPath,
               const std::string& stderrPath)
        : stdoutPath_(stdoutPath), stderrPath_(stderrPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child must not inherit a blocked SIGINT/SIGTERM/SIGHUP/SIGPIPE or an ignored
        // disposition.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigaddset(&stop, SIGHUP);
        sigaddset(&stop, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &stop);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }

    ~Subprocess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    void signal(int number) {
        if (!status_) ::kill(pid_, number);
    }

    // The exit code (128 + n after signal n), or nullopt when it is still running at the end.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            rusage usage{};
            const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
            if (r == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                cpuSeconds_ =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                maxRssKilobytes_ = usage.ru_maxrss;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

    // Waits until the first line of standard output is complete (its line end written) and
    // gives it when it begins with `prefix`. Fails, with the process's standard error in the
    // failure, when the first line is another one, when the process ends without having written
    // a whole line, or when `timeout` passes first.
    ReadyLine waitForReadyLine(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Read before the exit check: a line written just before the exit still counts.
            const std::string text = out();
            const size_t lineEnd = text.find('\n');
            if (lineEnd != std::string::npos) {
                ReadyLine ready{text.substr(0, lineEnd), ""};
                if (ready.line.compare(0, prefix.size(), prefix) != 0) {
                    ready.failure = "the first line is not \"" + prefix + "...\": \"" + ready.line +
                                    "\"" + errorText();
                }
                return ready;
            }
            if (const std::optional<int> code = wait(std::chrono::milliseconds(0))) {
                if (out().find('\n') != std::string::npos) continue;
                return {"", "it ended with code " + std::to_string(*code) + " before its line \"" +
                                prefix + "...\"" + errorText()};
            }
            if (std::chrono::steady_clock::now() >= end) {
                return {"", "no line \"" + prefix + "...\" within " +
                                std::to_string(timeout.count()) + " ms" + errorText()};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // User and system CPU time of the child, once it has been waited for.
    double cpuSeconds() const { return cpuSeconds_; }
    // Largest resident set of the child in kilobytes, once it has been waited for.
    long maxRssKilobytes() const { return maxRssKilobytes_; }

    std::string out() const { return read(stdoutPath_); }
    std::string err() const { return read(stderrPath_); }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string errorText() const {
        const std::string text = err();
        return text.empty() ? "; nothing on standard error" : "; standard error:\n" + text;
    }

    pid_t pid_ = -1;
    std::string stdoutPath_;
    std::string stderrPath_;
    std::optional<int> status_;
    double cpuSeconds_ = 0.0;
    long maxRssKilobytes_ = 0;
};

// Where the ECU simulator listens, from its first line "listening on ADDRESS:PORT": an IPv4
// address in dotted decimal and a port of 1 to 65535, nothing before, between or after.
struct ListeningAddress {
    std::string address;
    uint16_t port = 0;
};

inline std::optional<ListeningAddress> parseListeningLine(const std::string& line) {
    const std::string key = "listening on ";
    if (line.compare(0, key.size(), key) != 0) return std::nullopt;
    const std::string rest = line.substr(key.size());
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string address = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    // Decimal digits only, at most `digits` of them, none before them or after.
    auto number = [](const std::string& text, size_t digits, unsigned long maximum,
                     unsigned long& value) {
        if (text.empty() || text.size() > digits) return false;
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        return value <= maximum;
    };
    unsigned long portNumber = 0;
    if (!number(port, 5, 65535, portNumber) || portNumber == 0) return std::nullopt;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = part < 3 ? address.find('.', start) : address.size();
        if (dot == std::string::npos) return std::nullopt;
        unsigned long octet = 0;
        if (!number(address.substr(start, dot - start), 3, 255, octet)) return std::nullopt;
        start = dot + 1;
    }
    return ListeningAddress{address, static_cast<uint16_t>(portNumber)};
}

// Waits for the simulator's first line and gives the port it listens on; 0 with `failure` set
// when the line does not come in time, is not the listening line, or does not parse.
inline uint16_t waitForListeningPort(Subprocess& simulator, std::chrono::milliseconds timeout,
                                     std::string& failure) {
    const ReadyLine ready = simulator.waitForReadyLine("listening on ", timeout);
    if (!ready) {
        failure = "the simulator did not start: " + ready.failure;
        return 0;
    }
    const std::optional<ListeningAddress> listening = parseListeningLine(ready.line);
    if (!listening) {
        failure = "not a listening line: \"" + ready.line + "\"";
        return 0;
    }
    failure.clear();
    return listening->port;
}

}  // namespace test_support

#endif
