// Packets from the slave's address that answer no command, injected by a relay between xcp_task
// and the simulator: every command still gets its own answer, the run ends with DISCONNECT and
// exit code 0, and the summary and standard error say what was skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/task_program/relayed_run.h"
#include "tests/task_program/udp_relay.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kConnect = 0xFF;
constexpr uint8_t kDisconnect = 0xFE;
constexpr uint8_t kAllocDaq = 0xD5;
constexpr uint8_t kStartStopSynch = 0xDD;

struct StrayCase {
    const char* name;
    // Injected in front of the answer to this command; 0: during DAQ, after 100 DAQ datagrams.
    uint8_t inFrontOf;
    std::vector<Bytes> packets;
    // A stray taken for an answer leaves the real answer on its way; should it come only after
    // the next command went out, it is taken for that one's answer, and the last answer of such
    // a chain may arrive after the count is taken.
    bool mayGoUncounted = false;
};

void PrintTo(const StrayCase& c, std::ostream* out) { *out << c.name; }

std::string caseName(const ::testing::TestParamInfo<StrayCase>& info) { return info.param.name; }

class StrayPackets : public RelayedRun, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayPackets, every_command_gets_its_own_answer_and_the_strays_are_reported) {
    const StrayCase& c = GetParam();
    startSimulator();
    std::atomic<int> daqDatagrams{0};
    std::atomic<bool> injected{false};
    auto inject = [&](UdpRelay& relay) {
        if (injected.exchange(true)) return;
        // Each packet in a datagram of its own, numbered as if the slave had sent it.
        uint16_t ctr = relay.lastSlaveCtr();
        for (const Bytes& packet : c.packets) relay.toMaster(xcpMessage(++ctr, packet));
    };
    UdpRelay relay(
        static_cast<uint16_t>(port),
        [&](UdpRelay::Datagram d, UdpRelay& r) {
            if (c.inFrontOf != 0 && d.size() > 4 && d[4] == c.inFrontOf) inject(r);
        },
        [&](UdpRelay::Datagram d, UdpRelay& r) {
            if (c.inFrontOf == 0 && d.size() > 4 && d[4] < 0xC0 && ++daqDatagrams == 100) {
                inject(r);
            }
        });
    redirectSpecTo(relay.port());
    startMeasuring({"--duration", "1"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_TRUE(injected.load());
    const std::string out = task->out();
    const double strays = summaryFigure(out, "packets answering no command");
    if (c.mayGoUncounted) {
        EXPECT_LE(strays, static_cast<double>(c.packets.size())) << taskOutput();
    } else {
        EXPECT_EQ(strays, static_cast<double>(c.packets.size())) << taskOutput();
    }
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << taskOutput();
    EXPECT_GT(summaryFigure(out, "values"), 1000) << taskOutput();
    const std::string err = task->err();
    EXPECT_TRUE(strays == 0 || err.find("no command") != std::string::npos ||
                err.find("does not answer") != std::string::npos ||
                err.find("are not responses") != std::string::npos)
        << taskOutput();
    const Bytes commands = relay.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands.front(), kConnect);
    EXPECT_EQ(commands.back(), kDisconnect) << "the master said goodbye";
    EXPECT_EQ(commands[commands.size() - 2], kStartStopSynch);
}

// PIDs 0xC0 to 0xFB from the slave are DAQ packets (absolute ODT numbers): an event is what
// answers no command.
const Bytes kStrayEvent = {0xFD, 0x00};
const Bytes kStrayPositive = {0xFF};

INSTANTIATE_TEST_SUITE_P(
    TaskProgram, StrayPackets,
    ::testing::Values(
        StrayCase{
            "four_events_during_daq", 0, {kStrayEvent, kStrayEvent, kStrayEvent, kStrayEvent}},
        StrayCase{"one_positive_response_during_daq", 0, {kStrayPositive}},
        StrayCase{"one_positive_response_in_front_of_alloc_daq", kAllocDaq, {kStrayPositive}, true},
        StrayCase{"one_short_response_in_front_of_connect", kConnect, {kStrayPositive}},
        StrayCase{"three_events_in_front_of_alloc_daq",
                  kAllocDaq,
                  {kStrayEvent, kStrayEvent, kStrayEvent}}),
    caseName);

}  // namespace

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

class HostilePeer : public RelayedRun {};

// Junk DAQ messages from the slave's address whose counters lie far from the slave's: they are
// counted as implausible CTR values, not as lost messages.
TEST_F(HostilePeer, junk_with_counters_far_from_the_slaves_is_not_counted_as_lost) {
    startSimulator();
    std::atomic<int> daqDatagrams{0};
    std::atomic<int> junkSent{0};
    constexpr int kJunk = 200;
    UdpRelay relay(static_cast<uint16_t>(port), nullptr, [&](UdpRelay::Datagram d, UdpRelay& r) {
        if (d.size() <= 4 || d[4] >= 0xC0) return;
        // After the first 100 DAQ datagrams, one junk datagram behind every second one.
        if (++daqDatagrams < 100 || daqDatagrams % 2 != 0 || junkSent >= kJunk) return;
        const int n = junkSent++;
        // 10000 to 55000 counters on from the slave's: far ahead or far behind.
        const auto ctr = static_cast<uint16_t>(r.lastSlaveCtr() + 10000 + (n * 7919) % 45000);
        r.toMaster(xcpMessage(ctr, {0x00, 0x09, 1, 2, 3, 4, 5, 6}));
    });
    redirectSpecTo(relay.port());
    startMeasuring({"--duration", "1.5"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    ASSERT_EQ(junkSent.load(), kJunk);
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "implausible CTR values"), kJunk) << taskOutput();
    EXPECT_GT(summaryFigure(out, "values"), 1000) << taskOutput();
}

// Junk DAQ messages of random counters from the first DAQ datagram on, from a slave whose events
// declare no cycle: nothing is lost, so none of them counts as lost, also those that came before
// the DAQ timestamps told the slave's rate. A junk counter that the slave has sent already cannot
// be told from a repeated message.
TEST_F(HostilePeer, junk_of_random_counters_before_any_rate_is_known_is_not_counted_as_lost) {
    startSimulator({"--events-without-cycle"});
    std::atomic<int> daqDatagrams{0};
    std::atomic<int> junkSent{0};
    constexpr int kJunk = 400;
    uint64_t random = 88172645463325252ULL;
    UdpRelay relay(static_cast<uint16_t>(port), nullptr, [&](UdpRelay::Datagram d, UdpRelay& r) {
        if (d.size() <= 4 || d[4] >= 0xC0) return;
        if (++daqDatagrams < 2 || junkSent >= kJunk) return;
        ++junkSent;
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        r.toMaster(xcpMessage(static_cast<uint16_t>(random), {0x00, 0x09, 1, 2, 3, 4, 5, 6}));
    });
    redirectSpecTo(relay.port());
    startMeasuring({"--duration", "1"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    ASSERT_EQ(junkSent.load(), kJunk);
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << taskOutput();
    const double implausible = summaryFigure(out, "implausible CTR values");
    const size_t at = out.find(" out of order, ");
    ASSERT_NE(at, std::string::npos) << taskOutput();
    const double duplicated = std::stod(out.substr(at + 15));
    EXPECT_EQ(implausible + duplicated, kJunk) << taskOutput();
    EXPECT_GT(implausible, kJunk / 2) << taskOutput();
}

// Another master tries to connect while this one measures; the slave's refusals take counter
// values of the slave's sequence, which this master never sees.
TEST_F(HostilePeer, refused_connects_of_another_master_are_not_counted_as_lost) {
    startSimulator();
    startMeasuring({"--duration", "1.5"});
    waitUntilMeasuring();
    const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    sockaddr_in slave{};
    slave.sin_family = AF_INET;
    slave.sin_port = htons(static_cast<uint16_t>(port));
    slave.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&slave), sizeof slave), 0);
    int refusals = 0;
    for (int i = 0; i < 3; ++i) {
        const Bytes connectCommand = xcpMessage(static_cast<uint16_t>(i), {0xFF, 0x00});
        ASSERT_EQ(send(other, connectCommand.data(), connectCommand.size(), 0),
                  static_cast<ssize_t>(connectCommand.size()));
        pollfd watch{other, POLLIN, 0};
        ASSERT_EQ(poll(&watch, 1, 2000), 1);
        uint8_t answer[64];
        const ssize_t n = recv(other, answer, sizeof answer, 0);
        if (n >= 6 && answer[4] == 0xFE) ++refusals;
        std::this_thread::sleep_for(milliseconds(100));
    }
    close(other);
    EXPECT_EQ(refusals, 3);
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_EQ(summaryFigure(task->out(), "DAQ messages lost"), 0) << taskOutput();
    EXPECT_EQ(summaryFigure(task->out(), "implausible CTR values"), 0) << taskOutput();
}

}  // namespace
