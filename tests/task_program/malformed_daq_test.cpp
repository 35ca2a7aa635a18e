// Malformed and cut DAQ messages from the slave's address, injected by a relay between xcp_task
// and the simulator: a message whose length does not fit its ODT writes no value, is counted in
// the summary as malformed and lost, and the run ends with the data-lost code; a first message
// whose LEN runs past its datagram counts once, as cut, in the lost figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"
#include "tests/task_program/udp_relay.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr int kExitDataLost = 5;

// The simulator behind a relay: the spec file names the relay's port.
class RelayedDaq : public TaskRun {
protected:
    void redirectSpecTo(uint16_t relayPort) {
        std::string text = Subprocess::read(spec().string());
        const std::string from = "127.0.0.1:" + std::to_string(port);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), "127.0.0.1:" + std::to_string(relayPort));
        writeFile(spec(), text);
    }

    // Whether the relay forwards a DAQ datagram of the simulator (it sends no other PID below
    // 0xC0).
    static bool isDaqDatagram(UdpRelay::Datagram d) { return d.size() > 4 && d[4] < 0xC0; }

    // Values written at a sample time that already has a value of the same signal of the list:
    // what a message decoded at the previous sample time leaves.
    static size_t valuesWrittenTwice(const std::filesystem::path& csv) {
        std::set<std::pair<int64_t, std::string>> seen;
        size_t twice = 0;
        for (const test_support::CsvRow& row : test_support::readValueCsv(csv.string())) {
            if (!seen.insert({row.timeNs, std::to_string(row.daq) + row.name}).second) ++twice;
        }
        return twice;
    }
};

struct MalformedCase {
    const char* name;
    Bytes packet;  // for list 0, whose first ODT carries a timestamp
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedDaq : public RelayedDaq, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDaq, writes_no_value_and_counts_as_malformed_and_lost) {
    constexpr int kInjected = 50;
    startSimulator();
    std::atomic<int> daqDatagrams{0};
    std::atomic<int> injected{0};
    const Bytes packet = GetParam().packet;
    UdpRelay relay(static_cast<uint16_t>(port), nullptr, [&](UdpRelay::Datagram d, UdpRelay& r) {
        if (!isDaqDatagram(d)) return;
        // From the 100th DAQ datagram on, one malformed message in front of every second one.
        if (++daqDatagrams < 100 || daqDatagrams % 2 != 0 || injected >= kInjected) return;
        ++injected;
        r.toMaster(xcpMessage(static_cast<uint16_t>(r.lastSlaveCtr() + 1), packet));
    });
    redirectSpecTo(relay.port());
    const std::filesystem::path csv = dir / "values.csv";
    startMeasuring({"--duration", "1", "--csv", csv.string()});
    ASSERT_EQ(finishTask(milliseconds(30000)), kExitDataLost) << taskOutput();
    ASSERT_EQ(injected.load(), kInjected);
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "malformed DAQ messages"), kInjected) << taskOutput();
    EXPECT_GE(summaryFigure(out, "DAQ messages lost"), kInjected) << taskOutput();
    EXPECT_NE(task->err().find("50 malformed DAQ messages"), std::string::npos) << taskOutput();
    EXPECT_GT(summaryFigure(out, "values"), 1000) << taskOutput();
    EXPECT_EQ(valuesWrittenTwice(csv), 0u) << taskOutput();
}

INSTANTIATE_TEST_SUITE_P(TaskProgram, MalformedDaq,
                         ::testing::Values(
                             // Too short for the timestamp its list carries.
                             MalformedCase{"too_short_for_its_timestamp", {0x00, 0x00, 0x01}},
                             MalformedCase{"1402_bytes_of_zeros_for_list_0", Bytes(1402, 0)},
                             // With the decoder's layout a DAQ packet of 0xC0 or more names no
                             // ODT; a PID alone is too short for any.
                             MalformedCase{"a_pid_alone", {0xC5}}),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                             return std::string(info.param.name);
                         });

// A short message in front of the first DAQ datagram must not become the first sample: the
// sample times run over the whole measurement and stay near the host clock.
TEST_F(RelayedDaq, a_short_first_message_does_not_freeze_the_sample_time_span) {
    startSimulator();
    std::atomic<bool> injected{false};
    UdpRelay relay(static_cast<uint16_t>(port), nullptr, [&](UdpRelay::Datagram d, UdpRelay& r) {
        if (!isDaqDatagram(d) || injected.exchange(true)) return;
        r.toMaster(xcpMessage(static_cast<uint16_t>(r.lastSlaveCtr() + 1), {0x00, 0x00, 0x01}));
    });
    redirectSpecTo(relay.port());
    startMeasuring({"--duration", "1.5"});
    ASSERT_EQ(finishTask(milliseconds(30000)), kExitDataLost) << taskOutput();
    ASSERT_TRUE(injected.load());
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "malformed DAQ messages"), 1) << taskOutput();
    EXPECT_GT(summaryFigure(out, "sample time span"), 1.0) << taskOutput();
    // One of the two lines is printed, the other reads as -1.
    const double behind = summaryFigure(out, "sample time behind host clock");
    const double ahead = summaryFigure(out, "sample time ahead of host clock");
    EXPECT_TRUE(behind >= 0 || ahead >= 0) << taskOutput();
    EXPECT_LT(std::max(behind, ahead), 200) << taskOutput();
}

// Datagrams whose first message has a LEN longer than the datagram: each is counted as cut, and
// counts once in the lost figure (its counter is seen; nothing else is missing).
TEST_F(RelayedDaq, a_first_message_longer_than_its_datagram_counts_as_cut) {
    constexpr int kInjected = 30;
    startSimulator();
    std::atomic<int> daqDatagrams{0};
    std::atomic<int> injected{0};
    UdpRelay relay(static_cast<uint16_t>(port), nullptr, [&](UdpRelay::Datagram d, UdpRelay& r) {
        if (!isDaqDatagram(d)) return;
        if (++daqDatagrams < 100 || daqDatagrams % 2 != 0 || injected >= kInjected) return;
        ++injected;
        Bytes cut = xcpMessage(static_cast<uint16_t>(r.lastSlaveCtr() + 1), {0x00, 0x00, 1, 2});
        cut[0] = 0xE8;  // LEN 1000
        cut[1] = 0x03;
        r.toMaster(cut);
    });
    redirectSpecTo(relay.port());
    startMeasuring({"--duration", "1"});
    ASSERT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    ASSERT_EQ(injected.load(), kInjected);
    const std::string out = task->out();
    EXPECT_NE(out.find(" 30 cut)"), std::string::npos) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), kInjected) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "malformed DAQ messages"), 0) << taskOutput();
}

}  // namespace
