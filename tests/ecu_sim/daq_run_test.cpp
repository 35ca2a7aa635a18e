// Short DAQ runs against the simulator over real loopback sockets: every sample carries the
// signals' values at its own ECU time, CTR counts every message, DAQ follows the configured
// cycles, and a second master is refused.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tools/ecu_sim/master_client.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/simulator.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

struct Started {
    std::unique_ptr<Simulator> simulator;
    std::unique_ptr<MasterClient> master;
};

void start(Started& s, SimulatorOptions options) {
    options.port = 0;
    s.simulator = std::make_unique<Simulator>(options);
    std::string error;
    ASSERT_TRUE(s.simulator->start(error)) << error;
    s.master = std::make_unique<MasterClient>(options.byteOrder);
    ASSERT_TRUE(s.master->open({0x7F000001, s.simulator->port()}, error)) << error;
    const auto connected = s.master->command(commands::connect());
    ASSERT_TRUE(connected.has_value());
    ASSERT_EQ(connected->at(0), xcp::PID_RES);
    EXPECT_EQ(connected->at(2) & 1, options.byteOrder == ByteOrder::Motorola ? 1 : 0);
}

// Reads the signal `name` from `bytes` in the ECU's byte order.
double decode(const std::string& name, const uint8_t* bytes, ByteOrder order) {
    const SignalInfo* signal = findSignal(name);
    switch (signal->type) {
        case A2lType::UBYTE:
            return bytes[0];
        case A2lType::UWORD: {
            const uint16_t raw = getUnsigned<uint16_t>(bytes, order);
            return signal->conversion == CONVERSION_PRESSURE
                       ? PRESSURE_FACTOR * raw + PRESSURE_OFFSET
                       : raw;
        }
        case A2lType::SWORD:
            return static_cast<int16_t>(getUnsigned<uint16_t>(bytes, order));
        case A2lType::ULONG:
            return getUnsigned<uint32_t>(bytes, order);
        case A2lType::A_UINT64:
            return static_cast<double>(getUnsigned<uint64_t>(bytes, order));
        case A2lType::FLOAT32_IEEE:
            return std::bit_cast<float>(getUnsigned<uint32_t>(bytes, order));
        case A2lType::FLOAT64_IEEE:
            return std::bit_cast<double>(getUnsigned<uint64_t>(bytes, order));
    }
    return 0;
}

struct RunCase {
    std::string name;
    ByteOrder order;
    uint32_t timestampStart;
    std::chrono::milliseconds duration;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class DaqRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(DaqRun, samples_carry_the_signals_at_their_ecu_time) {
    const RunCase& c = GetParam();
    SimulatorOptions options;
    options.byteOrder = c.order;
    options.timestampStart = c.timestampStart;
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, options));

    // List 0 on event_1ms: ODT 0 counter_u64 counter_u16, ODT 1 sine_f32 temperature.
    // List 1 on event_10ms: ODT 0 pressure sine_f64 ramp counter_u8 counter_u32.
    const std::vector<ListPlan> plan = {
        {0, true, 1, {{"counter_u64", "counter_u16"}, {"sine_f32", "temperature"}}},
        {1, true, 1, {{"pressure", "sine_f64", "ramp", "counter_u8", "counter_u32"}}},
    };
    ASSERT_EQ(s.master->startDaq(plan), "");
    std::vector<ReceivedMessage> messages;
    s.master->receiveFor(c.duration, [&](uint16_t ctr, std::span<const uint8_t> packet) {
        messages.push_back({ctr, {packet.begin(), packet.end()}});
    });
    ASSERT_TRUE(s.master->command(commands::startStopSynch(xcp::SYNCH_STOP_ALL)).has_value());
    ASSERT_TRUE(s.master->command(commands::plain(xcp::CC_DISCONNECT)).has_value());
    for (ReceivedMessage& m : s.master->takeKept()) messages.push_back(std::move(m));
    s.simulator->stop();

    // Loopback keeps the order: CTR goes up by one from message to message, responses and DAQ.
    uint16_t expectedCtr = messages.empty() ? 0 : messages.front().ctr;
    uint64_t daqMessages = 0;
    std::map<int, std::vector<uint64_t>> times;  // ECU times of each list's samples
    std::map<int, uint64_t> lastTime;
    uint64_t high = 0;
    std::optional<uint32_t> lastTimestamp;
    for (const ReceivedMessage& m : messages) {
        EXPECT_EQ(m.ctr, expectedCtr);
        expectedCtr = static_cast<uint16_t>(m.ctr + 1);
        const Bytes& p = m.packet;
        if (p[0] >= 0xFC) continue;
        ++daqMessages;
        const int list = p[1];
        const int odt = p[0];
        ASSERT_LT(list, 2);
        const auto& names = plan[list].odts.at(odt);
        size_t at = 2;
        uint64_t t = lastTime[list];
        if (odt == 0) {
            const uint32_t timestamp = getUnsigned<uint32_t>(&p[2], c.order);
            // One clock for all lists: a smaller timestamp is a wrap.
            if (lastTimestamp && timestamp < *lastTimestamp) high += 1ULL << 32;
            lastTimestamp = timestamp;
            t = high + timestamp;
            lastTime[list] = t;
            times[list].push_back(t);
            at = 6;
        }
        size_t expectedSize = at;
        for (const std::string& name : names) expectedSize += a2lTypeSize(findSignal(name)->type);
        ASSERT_EQ(p.size(), expectedSize) << "list " << list << " odt " << odt;
        for (const std::string& name : names) {
            EXPECT_EQ(decode(name, &p[at], c.order), *physicalValue(name, t))
                << name << " at " << t;
            at += a2lTypeSize(findSignal(name)->type);
        }
    }

    // Samples sit on the event grid from the clock's start: 1 ms and 10 ms apart.
    ASSERT_GE(times[0].size(), 20u);
    ASSERT_GE(times[1].size(), 2u);
    EXPECT_EQ(times[0].front(), c.timestampStart);
    for (size_t i = 1; i < times[0].size(); ++i)
        EXPECT_EQ((times[0][i] - times[0][0]) % 1'000'000, 0u);
    for (size_t i = 1; i < times[1].size(); ++i)
        EXPECT_EQ((times[1][i] - times[1][0]) % 10'000'000, 0u);

    // Everything the simulator counted arrived.
    const Summary summary = s.simulator->summary();
    EXPECT_EQ(summary.sent.daqMessages, daqMessages);
    EXPECT_EQ(summary.lists[0].samples, times[0].size());
    EXPECT_EQ(summary.lists[1].samples, times[1].size());
    EXPECT_EQ(summary.sent.sendErrors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, DaqRun,
                         ::testing::Values(RunCase{"intel", ByteOrder::Intel, 0, 150ms},
                                           RunCase{"motorola", ByteOrder::Motorola, 0, 150ms},
                                           // Starts 60 ms before the 32-bit timestamp wraps.
                                           RunCase{"across_the_timestamp_wrap", ByteOrder::Intel,
                                                   4'234'967'296u, 150ms},
                                           RunCase{"motorola_across_the_timestamp_wrap",
                                                   ByteOrder::Motorola, 4'234'967'296u, 150ms}),
                         [](const auto& info) { return info.param.name; });

TEST(DaqRunRate, rate_mode_spaces_bench_cycles_for_the_asked_message_rate) {
    SimulatorOptions options;
    options.rate = 20'000;  // two ODTs per cycle: one cycle per 100 us
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, options));
    ASSERT_EQ(s.master->startDaq({{3, true, 1, {{"counter_u32"}, {"counter_u8"}}}}), "");
    std::vector<uint32_t> timestamps;
    s.master->receiveFor(50ms, [&](uint16_t, std::span<const uint8_t> p) {
        if (p[0] == 0 && p[1] == 0) timestamps.push_back(getLittleEndian32(&p[2]));
    });
    s.simulator->stop();
    ASSERT_GE(timestamps.size(), 10u);
    for (size_t i = 1; i < timestamps.size(); ++i)
        EXPECT_EQ(timestamps[i] - timestamps[i - 1], 100'000u);
}

TEST(DaqRunSession, second_master_is_refused_over_the_socket) {
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, {}));
    MasterClient other;
    std::string error;
    ASSERT_TRUE(other.open({0x7F000001, s.simulator->port()}, error)) << error;
    EXPECT_EQ(other.command(commands::connect()), (Bytes{xcp::PID_ERR, xcp::ERR_ACCESS_DENIED}));
    EXPECT_EQ(s.master->command(commands::plain(xcp::CC_GET_STATUS)),
              (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
    s.simulator->stop();
    EXPECT_EQ(s.simulator->summary().refusedCommands, 1u);
}

TEST(DaqRunSession, command_datagram_with_two_messages_gets_two_answers) {
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, {}));
    Bytes datagram = commands::frame(commands::plain(xcp::CC_GET_STATUS), 1);
    const Bytes second = commands::frame(commands::plain(xcp::CC_SYNCH), 2);
    datagram.insert(datagram.end(), second.begin(), second.end());
    datagram.insert(datagram.end(), {0x09, 0x00});  // a cut third header: ignored
    ASSERT_TRUE(s.master->sendDatagram(datagram));
    std::vector<Bytes> answers;
    s.master->receiveFor(200ms, [&](uint16_t, std::span<const uint8_t> p) {
        answers.emplace_back(p.begin(), p.end());
    });
    s.simulator->stop();
    ASSERT_EQ(answers.size(), 3u);  // CONNECT's, then the two
    EXPECT_EQ(answers[1], (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(answers[2], (Bytes{xcp::PID_ERR, xcp::ERR_CMD_SYNCH}));
    EXPECT_EQ(s.simulator->summary().badDatagrams, 1u);
}

TEST(DaqRunSession, delayed_response_arrives_after_the_delay) {
    SimulatorOptions options;
    options.responseDelayMs = 80;
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, options));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.master->command(commands::plain(xcp::CC_GET_STATUS)).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 80ms);
    s.simulator->stop();
}

TEST(DaqRunSession, silent_master_loses_its_session_after_the_timeout) {
    SimulatorOptions options;
    options.sessionTimeoutSeconds = 0.05;
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, options));
    std::this_thread::sleep_for(150ms);
    MasterClient other;
    std::string error;
    ASSERT_TRUE(other.open({0x7F000001, s.simulator->port()}, error)) << error;
    const auto answer = other.command(commands::connect());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at(0), xcp::PID_RES);
    s.simulator->stop();
}

// A master that vanished without DISCONNECT: the session stays its own while it could still be
// there, and goes to the next master that connects once it has been silent long enough.
TEST(DaqRunSession, connect_takes_over_the_session_of_a_master_silent_for_the_takeover_time) {
    SimulatorOptions options;
    options.takeoverSeconds = 0.3;
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, options));
    ASSERT_EQ(s.master->startDaq({{1, true, 1, {{"counter_u8"}}}}), "");
    MasterClient other;
    std::string error;
    ASSERT_TRUE(other.open({0x7F000001, s.simulator->port()}, error)) << error;
    EXPECT_EQ(other.command(commands::connect()), (Bytes{xcp::PID_ERR, xcp::ERR_ACCESS_DENIED}));
    std::this_thread::sleep_for(400ms);
    const auto answer = other.command(commands::connect());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at(0), xcp::PID_RES);
    // The old session's DAQ list was stopped and freed with it.
    const auto status = other.command(commands::plain(xcp::CC_GET_STATUS));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->at(1) & xcp::SESSION_DAQ_RUNNING, 0);
    EXPECT_EQ(s.master->command(commands::plain(xcp::CC_GET_STATUS)),
              (Bytes{xcp::PID_ERR, xcp::ERR_ACCESS_DENIED}));
    s.simulator->stop();
    EXPECT_EQ(s.simulator->summary().takeovers, 1u);
    EXPECT_NE(formatSummary(s.simulator->summary())
                  .find("  sessions taken over from a silent master: 1\n"),
              std::string::npos);
}

TEST(DaqRunSession, duration_ends_the_service_by_itself) {
    SimulatorOptions options;
    options.port = 0;
    options.durationSeconds = 0.05;
    Simulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!simulator.finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(simulator.finished());
    simulator.stop();
}

TEST(DaqRunSession, port_in_use_is_reported) {
    Started s;
    ASSERT_NO_FATAL_FAILURE(start(s, {}));
    SimulatorOptions options;
    options.port = s.simulator->port();
    Simulator second(options);
    std::string error;
    EXPECT_FALSE(second.start(error));
    EXPECT_EQ(error, "bind 127.0.0.1:" + std::to_string(options.port) + ": Address already in use");
    s.simulator->stop();
}

}  // namespace
}  // namespace ecusim
