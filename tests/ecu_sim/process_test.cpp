// The ecu_sim program as a process: it writes its files with the bound port, prints where it
// listens, serves, and on SIGTERM stops and prints its summary.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/ecu_sim/temp_dir.h"
#include "tools/ecu_sim/master_client.h"
#include "tools/ecu_sim/xcp_codes.h"

extern char** environ;

namespace ecusim::testing {
namespace {

using namespace std::chrono_literals;

// The program with its standard output on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), ECU_SIM_PROGRAM);
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, ECU_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }

    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool running() const { return pid_ > 0; }

    // Output up to the first line end, waiting at most `timeout`.
    std::string readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text_.find('\n') == std::string::npos && readSome(deadline)) {
        }
        const size_t end = text_.find('\n');
        std::string line = text_.substr(0, end);
        text_.erase(0, end == std::string::npos ? text_.size() : end + 1);
        return line;
    }

    // Waits for the exit (at most `timeout`); returns the exit status and keeps the output.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout, std::string& rest) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(deadline)) {
        }
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                rest = text_;
                return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    void signal(int number) { ::kill(pid_, number); }

private:
    // Reads what is there; false at the end of the output or at the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{out_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string text_;
};

uint16_t portOf(const std::string& line) {
    std::smatch match;
    static const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
    if (!std::regex_match(line, match, listening)) return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
}

TEST(ProgramRun, serves_until_sigterm_then_prints_the_summary) {
    TempDir dir;
    Program program({"--port", "0", "--a2l", dir.file("ecu.a2l"), "--spec", dir.file("ecu.spc")});
    ASSERT_TRUE(program.running());
    const std::string line = program.readLine(10s);
    const uint16_t port = portOf(line);
    ASSERT_NE(port, 0) << line;

    // The files were written before the line, with the bound port.
    EXPECT_NE(
        readText(dir.file("ecu.spc")).find("@XCP_SERVER\n127.0.0.1:" + std::to_string(port) + "\n"),
        std::string::npos);
    EXPECT_NE(readText(dir.file("ecu.a2l")).find("0x0100 " + std::to_string(port) + " ADDRESS"),
              std::string::npos);

    MasterClient master;
    std::string error;
    ASSERT_TRUE(master.open({0x7F000001, port}, error)) << error;
    ASSERT_TRUE(master.command(commands::connect()).has_value());
    ASSERT_EQ(master.startDaq({{0, true, 1, {{"counter_u32"}}}}), "");
    master.receiveFor(50ms, [](uint16_t, std::span<const uint8_t>) {});

    program.signal(SIGTERM);
    std::string rest;
    const auto status = program.waitForExit(10s, rest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(rest.find("ecu_sim summary\n"), std::string::npos) << rest;
    // CONNECT and the nine commands of startDaq for one list of one entry.
    EXPECT_NE(
        rest.find("  commands: 10 (errors answered 0, refused 0, ignored 0), bad datagrams 0\n"),
        std::string::npos)
        << rest;
    EXPECT_TRUE(
        std::regex_search(rest, std::regex(R"(  list 0: [1-9]\d* samples, [1-9]\d* messages\n)")))
        << rest;
}

TEST(ProgramRun, ends_by_itself_after_the_duration) {
    Program program({"--port", "0", "--duration", "0.2"});
    ASSERT_TRUE(program.running());
    EXPECT_NE(portOf(program.readLine(10s)), 0);
    std::string rest;
    const auto status = program.waitForExit(10s, rest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(rest.rfind("ecu_sim summary\n", 0), 0u) << rest;
}

TEST(ProgramRun, refuses_a_non_loopback_address_with_exit_code_2) {
    Program program({"--bind", "192.0.2.1"});
    ASSERT_TRUE(program.running());
    std::string rest;
    const auto status = program.waitForExit(10s, rest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(rest, "");
}

}  // namespace
}  // namespace ecusim::testing
