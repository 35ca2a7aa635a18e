// A stop (SIGTERM) honoured in every phase of a run, xcp_task as a real process: while it
// connects to a slave that never answers (with a command time-out of 20 s), while it sets the
// slave up through a relay that holds every answer back, while it measures, and while it stops a
// slave that keeps the answer to STOP DAQ. Each run ends within a generous bound with the code
// of a stopped run (0), and DISCONNECT goes out wherever the slave was connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "tests/task_program/task_run_fixture.h"
#include "tests/task_program/udp_relay.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kConnect = 0xFF;
constexpr uint8_t kDisconnect = 0xFE;
constexpr uint8_t kStartStopSynch = 0xDD;
constexpr uint8_t kAllocDaq = 0xD5;
constexpr uint8_t kPositiveResponse = 0xFF;
constexpr uint8_t kStopAll = 0x00;

// Far beyond the second a stop may take, far below the 20 s command time-out and the remaining
// set-up that a stop used to wait for.
constexpr milliseconds kStopBound{5000};

class StopRun : public TaskRun {
protected:
    void TearDown() override {
        // A hook that holds an answer back lets go, so that the relay's thread can end.
        release = true;
        relay.reset();
        TaskRun::TearDown();
    }

    // Points the spec file's @XCP_SERVER at another port of 127.0.0.1.
    void pointSpecAt(uint16_t to) {
        std::string text = Subprocess::read(spec().string());
        const std::string from = "127.0.0.1:" + std::to_string(port);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), "127.0.0.1:" + std::to_string(to));
        writeFile(spec(), text);
    }

    // Sends SIGTERM and waits for the end: the exit code and the time it took.
    std::pair<int, milliseconds> stop() {
        const auto sent = Clock::now();
        task->signal(SIGTERM);
        const std::optional<int> code = task->wait(kStopBound);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
        RecordProperty("sigterm_to_exit_ms", static_cast<int>(took.count()));
        EXPECT_TRUE(code.has_value())
            << "xcp_task did not end within " << kStopBound.count() << " ms of SIGTERM\n"
            << taskOutput();
        return {code.value_or(-1), took};
    }

    // Whether the relay passed the command on within `within` (it may still be holding an answer
    // back when the master sends it).
    bool relayPassed(uint8_t command, milliseconds within) {
        const auto end = Clock::now() + within;
        for (;;) {
            const std::vector<uint8_t> sent = relay->commands();
            if (std::find(sent.begin(), sent.end(), command) != sent.end()) return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    // Holds the relay's thread for `hold`, or until the test lets go.
    void holdBack(milliseconds hold) const {
        const auto end = Clock::now() + hold;
        while (!release && Clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    }

    std::unique_ptr<UdpRelay> relay;
    std::atomic<bool> release{false};
};

// A UDP socket on loopback that takes the master's commands and answers none.
class MuteSlave {
public:
    MuteSlave() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            throw std::runtime_error("mute slave: cannot bind");
        }
        port_ = ntohs(a.sin_port);
    }
    ~MuteSlave() { ::close(fd_); }
    MuteSlave(const MuteSlave&) = delete;
    MuteSlave& operator=(const MuteSlave&) = delete;

    uint16_t port() const { return port_; }
    // The command code of the first datagram that came, or 0.
    uint8_t firstCommand() const {
        uint8_t buffer[1500];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 4 ? buffer[4] : 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(StopRun, while_connecting_to_a_slave_that_never_answers) {
    startSimulator();
    MuteSlave mute;
    pointSpecAt(mute.port());
    startMeasuring({"--timeout-ms", "20000"});
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_FALSE(task->wait(milliseconds(0)).has_value()) << taskOutput();
    EXPECT_EQ(mute.firstCommand(), kConnect) << "the stop must come while CONNECT waits";
    const auto [code, took] = stop();
    EXPECT_EQ(code, 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: stopping on SIGTERM\n"), std::string::npos)
        << taskOutput();
    EXPECT_EQ(task->out().find("summary"), std::string::npos) << "nothing was measured";
}

TEST_F(StopRun, while_setting_up_a_slave_whose_every_answer_comes_late) {
    startSimulator();
    // 250 ms an answer: the set-up's few dozen commands would take about ten seconds.
    relay = std::make_unique<UdpRelay>(
        static_cast<uint16_t>(port), nullptr,
        [this](UdpRelay::Datagram, UdpRelay&) { holdBack(milliseconds(250)); });
    pointSpecAt(relay->port());
    startMeasuring({"--timeout-ms", "20000"});
    ASSERT_TRUE(relayPassed(kAllocDaq, milliseconds(30000))) << taskOutput();
    const auto [code, took] = stop();
    EXPECT_EQ(code, 0) << taskOutput();
    EXPECT_TRUE(relayPassed(kDisconnect, milliseconds(3000))) << "DISCONNECT was not sent";
    const std::vector<uint8_t> sent = relay->commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kStartStopSynch), 0) << "DAQ never started";
}

TEST_F(StopRun, while_measuring) {
    startSimulator();
    relay = std::make_unique<UdpRelay>(static_cast<uint16_t>(port), nullptr, nullptr);
    pointSpecAt(relay->port());
    startMeasuring({"--timeout-ms", "20000"});
    waitUntilMeasuring();
    const auto [code, took] = stop();
    EXPECT_EQ(code, 0) << taskOutput();
    EXPECT_TRUE(relayPassed(kDisconnect, milliseconds(3000))) << "DISCONNECT was not sent";
    EXPECT_GT(summaryFigure(task->out(), "values"), 0) << taskOutput();
}

TEST_F(StopRun, while_stopping_a_slave_that_keeps_the_answer_to_stop_daq) {
    startSimulator();
    std::atomic<bool> stopDaqSent{false};
    std::atomic<bool> heldBack{false};
    relay = std::make_unique<UdpRelay>(
        static_cast<uint16_t>(port),
        [&](UdpRelay::Datagram d, UdpRelay&) {
            if (d.size() > 5 && d[4] == kStartStopSynch && d[5] == kStopAll) stopDaqSent = true;
        },
        [&](UdpRelay::Datagram d, UdpRelay&) {
            // The first response after STOP DAQ went out is its answer (DAQ packets come ahead).
            if (stopDaqSent && d.size() > 4 && d[4] == kPositiveResponse &&
                !heldBack.exchange(true)) {
                holdBack(milliseconds(30000));
            }
        });
    pointSpecAt(relay->port());
    startMeasuring({"--timeout-ms", "20000", "--duration", "1"});
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!heldBack) {
        ASSERT_LT(Clock::now(), end) << taskOutput();
        ASSERT_FALSE(task->wait(milliseconds(10)).has_value()) << taskOutput();
    }
    std::this_thread::sleep_for(milliseconds(100));
    const auto [code, took] = stop();
    EXPECT_EQ(code, 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: stopped while waiting for the answer to "
                               "START_STOP_SYNCH\n"),
              std::string::npos)
        << taskOutput();
    release = true;
    EXPECT_TRUE(relayPassed(kDisconnect, milliseconds(3000))) << "DISCONNECT was not sent";
    EXPECT_GT(summaryFigure(task->out(), "values"), 0) << taskOutput();
}

}  // namespace
