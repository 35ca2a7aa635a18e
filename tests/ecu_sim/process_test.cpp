// The ecu_sim program as a process: it writes its files with the bound port, prints where it
// listens, serves, and on SIGTERM stops and prints its summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tools/ecu_sim/master_client.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim::testing {
namespace {

using test_support::readFile;
using test_support::TempDir;

using namespace std::chrono_literals;

// The program with its standard output and error in files of `dir`.
std::unique_ptr<test_support::Subprocess> startProgram(const TempDir& dir,
                                                       std::vector<std::string> args) {
    args.insert(args.begin(), ECU_SIM_PROGRAM);
    return std::make_unique<test_support::Subprocess>(args, dir.file("ecu_sim.out"),
                                                      dir.file("ecu_sim.err"));
}

// Waits for the exit (at most `timeout`): the exit status, and in `rest` the output after the
// first line when `afterFirstLine`, else all of it.
std::optional<int> waitForExit(test_support::Subprocess& program, std::chrono::milliseconds timeout,
                               bool afterFirstLine, std::string& rest) {
    const std::optional<int> status = program.wait(timeout);
    rest = program.out();
    if (afterFirstLine) rest.erase(0, std::min(rest.size(), rest.find('\n') + 1));
    return status;
}

// The port of the first line, which must be "listening on 127.0.0.1:PORT"; 0 otherwise.
uint16_t listeningPort(test_support::Subprocess& program, std::chrono::milliseconds timeout) {
    const test_support::ReadyLine ready = program.waitForReadyLine("listening on ", timeout);
    EXPECT_TRUE(ready) << ready.failure;
    const auto listening = test_support::parseListeningLine(ready.line);
    if (!listening || listening->address != "127.0.0.1") return 0;
    return listening->port;
}

TEST(ProgramRun, serves_until_sigterm_then_prints_the_summary) {
    TempDir dir;
    const auto program = startProgram(
        dir, {"--port", "0", "--a2l", dir.file("ecu.a2l"), "--spec", dir.file("ecu.spc")});
    const uint16_t port = listeningPort(*program, 10s);
    ASSERT_NE(port, 0) << program->out();

    // The files were written before the line, with the bound port.
    EXPECT_NE(
        readFile(dir.file("ecu.spc")).find("@XCP_SERVER\n127.0.0.1:" + std::to_string(port) + "\n"),
        std::string::npos);
    EXPECT_NE(readFile(dir.file("ecu.a2l")).find("0x0100 " + std::to_string(port) + " ADDRESS"),
              std::string::npos);

    MasterClient master;
    std::string error;
    ASSERT_TRUE(master.open({0x7F000001, port}, error)) << error;
    ASSERT_TRUE(master.command(commands::connect()).has_value());
    ASSERT_EQ(master.startDaq({{0, true, 1, {{"counter_u32"}}}}), "");
    master.receiveFor(50ms, [](uint16_t, std::span<const uint8_t>) {});

    program->signal(SIGTERM);
    std::string rest;
    const auto status = waitForExit(*program, 10s, true, rest);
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
    TempDir dir;
    const auto program = startProgram(dir, {"--port", "0", "--duration", "0.2"});
    EXPECT_NE(listeningPort(*program, 10s), 0);
    std::string rest;
    const auto status = waitForExit(*program, 10s, true, rest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(rest.rfind("ecu_sim summary\n", 0), 0u) << rest;
}

TEST(ProgramRun, refuses_a_non_loopback_address_with_exit_code_2) {
    TempDir dir;
    const auto program = startProgram(dir, {"--bind", "192.0.2.1"});
    std::string rest;
    const auto status = waitForExit(*program, 10s, false, rest);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(rest, "");
}

}  // namespace
}  // namespace ecusim::testing
