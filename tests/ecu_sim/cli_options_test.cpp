// The ecu_sim command line: what each option sets, and the mistakes it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ecu_sim/cli_options.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {
namespace {

struct Parsed {
    std::optional<int> exitCode;
    SimulatorOptions options;
    std::string out;
    std::string err;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "ecu_sim");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Parsed parsed;
    std::ostringstream out, err;
    parsed.exitCode =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(CommandLine, defaults) {
    const Parsed parsed = parse({});
    ASSERT_FALSE(parsed.exitCode.has_value()) << parsed.err;
    const SimulatorOptions& o = parsed.options;
    EXPECT_EQ(o.port, 5555);
    EXPECT_EQ(o.bindAddress, "127.0.0.1");
    EXPECT_EQ(o.byteOrder, ByteOrder::Intel);
    EXPECT_EQ(o.taskName, "xcpdaq");
    EXPECT_EQ(o.datagramSize, 1472u);
    EXPECT_EQ(o.maxDto, 1468);
    EXPECT_EQ(o.timestampStart, 0u);
    EXPECT_FALSE(o.failCommand.has_value());
    EXPECT_EQ(o.rate, 0u);
    EXPECT_EQ(o.benchPeriodUs, 100u);
}

struct AcceptCase {
    std::string name;
    std::vector<std::string> args;
    std::function<bool(const SimulatorOptions&)> holds;
};

void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.name; }

class CommandLineAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CommandLineAccepts, sets_the_option) {
    const Parsed parsed = parse(GetParam().args);
    ASSERT_FALSE(parsed.exitCode.has_value()) << parsed.err;
    EXPECT_TRUE(GetParam().holds(parsed.options));
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineAccepts,
    ::testing::Values(
        AcceptCase{"port_0", {"--port", "0"}, [](auto& o) { return o.port == 0; }},
        AcceptCase{"motorola",
                   {"--byte-order", "motorola"},
                   [](auto& o) { return o.byteOrder == ByteOrder::Motorola; }},
        AcceptCase{"non_loopback_when_allowed",
                   {"--bind", "0.0.0.0", "--allow-non-loopback"},
                   [](auto& o) { return o.bindAddress == "0.0.0.0"; }},
        AcceptCase{"other_loopback_address",
                   {"--bind", "127.0.0.2"},
                   [](auto& o) { return o.bindAddress == "127.0.0.2"; }},
        AcceptCase{"datagram_size_sets_max_dto",
                   {"--datagram-size", "1000"},
                   [](auto& o) { return o.maxDto == 996; }},
        AcceptCase{"max_dto_below_the_datagram",
                   {"--max-dto", "200"},
                   [](auto& o) { return o.maxDto == 200 && o.datagramSize == 1472; }},
        AcceptCase{"timestamp_start_just_below_the_wrap",
                   {"--timestamp-start", "4294967295"},
                   [](auto& o) { return o.timestampStart == 4294967295u; }},
        AcceptCase{"fail_command_by_name",
                   {"--fail-command", "get_daq_processor_info"},
                   [](auto& o) { return o.failCommand == xcp::CC_GET_DAQ_PROCESSOR_INFO; }},
        AcceptCase{"fail_command_by_code_and_error_by_number",
                   {"--fail-command", "0xDE", "--fail-error", "0x10", "--fail-times", "3"},
                   [](auto& o) {
                       return o.failCommand == xcp::CC_START_STOP_DAQ_LIST && o.failError == 0x10 &&
                              o.failTimes == 3;
                   }},
        AcceptCase{"trouble_shares",
                   {"--drop-share", "0.1", "--duplicate-share", "0.2", "--reorder-share", "0.3",
                    "--truncate-share", "1", "--seed", "7"},
                   [](auto& o) {
                       return o.trouble.dropShare == 0.1 && o.trouble.duplicateShare == 0.2 &&
                              o.trouble.reorderShare == 0.3 && o.trouble.truncateShare == 1 &&
                              o.trouble.seed == 7;
                   }},
        AcceptCase{"chosen_datagrams_dropped_and_events_without_cycle",
                   {"--drop-datagrams", "2,5-16,40", "--events-without-cycle"},
                   [](auto& o) {
                       using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
                       return o.trouble.dropDatagrams == Ranges{{2, 2}, {5, 16}, {40, 40}} &&
                              o.trouble.any() && o.eventsWithoutCycle;
                   }},
        AcceptCase{"files_and_task_name",
                   {"--a2l", "/tmp/e.a2l", "--spec", "/tmp/e.spc", "--task-name", "t1"},
                   [](auto& o) {
                       return o.a2lFile == "/tmp/e.a2l" && o.specFile == "/tmp/e.spc" &&
                              o.taskName == "t1";
                   }},
        AcceptCase{"rate_and_duration",
                   {"--rate", "500000", "--duration", "2.5"},
                   [](auto& o) { return o.rate == 500000 && o.durationSeconds == 2.5; }},
        AcceptCase{
            "drifting_clock_with_a_step_and_a_truth_file",
            {"--clock-drift-ppm", "-500", "--clock-wander-ppm", "0.05", "--clock-step-at", "30",
             "--clock-step-ms", "-1300", "--truth", "/tmp/t.csv", "--response-jitter-ms", "2"},
            [](auto& o) {
                return o.clockDrift.ppm == -500 && o.clockDrift.wanderPpm == 0.05 &&
                       o.clockDrift.stepAtSeconds == 30 && o.clockDrift.stepNs == -1300000000 &&
                       o.truthFile == "/tmp/t.csv" && o.responseJitterMs == 2;
            }}),
    [](const auto& info) { return info.param.name; });

struct RefuseCase {
    std::string name;
    std::vector<std::string> args;
    std::string message;  // part of what goes to the error stream
};

void PrintTo(const RefuseCase& c, std::ostream* out) { *out << c.name; }

class CommandLineRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(CommandLineRefuses, with_exit_code_2_and_the_reason) {
    const Parsed parsed = parse(GetParam().args);
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(*parsed.exitCode, 2);
    EXPECT_NE(parsed.err.find(GetParam().message), std::string::npos) << parsed.err;
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandLineRefuses,
    ::testing::Values(
        RefuseCase{"non_loopback_bind",
                   {"--bind", "192.0.2.1"},
                   "ecu_sim: refusing to bind to 192.0.2.1, which is not a loopback address "
                   "(give --allow-non-loopback)"},
        RefuseCase{"not_an_address", {"--bind", "localhost"}, "not an IPv4 address: localhost"},
        RefuseCase{"byte_order", {"--byte-order", "big"}, "--byte-order"},
        RefuseCase{"spec_without_a2l", {"--spec", "/tmp/e.spc"}, "--spec requires --a2l"},
        RefuseCase{"timestamp_start_of_2_to_the_32",
                   {"--timestamp-start", "4294967296"},
                   "ecu_sim: --timestamp-start must be below 2^32 (4294967296)"},
        RefuseCase{"unknown_fail_command",
                   {"--fail-command", "PROGRAM"},
                   "ecu_sim: --fail-command: not a command name or code: PROGRAM"},
        RefuseCase{"unknown_fail_error",
                   {"--fail-error", "ERR_NONE"},
                   "ecu_sim: --fail-error: not an error name or code: ERR_NONE"},
        RefuseCase{"share_above_1", {"--drop-share", "1.5"}, "a trouble share must be 0 to 1"},
        RefuseCase{"max_dto_beyond_the_datagram",
                   {"--datagram-size", "100", "--max-dto", "97"},
                   "max DTO must be 8 to 96"},
        RefuseCase{"port_above_65535", {"--port", "65536"}, "--port"},
        RefuseCase{"datagram_number_0",
                   {"--drop-datagrams", "0"},
                   "ecu_sim: --drop-datagrams: not a list of datagram numbers from 1"},
        RefuseCase{"datagram_range_backwards", {"--drop-datagrams", "9-3"}, "--drop-datagrams"},
        RefuseCase{"datagram_list_ending_in_a_comma", {"--drop-datagrams", "1,"}, "1,"},
        RefuseCase{"unknown_option", {"--speed", "3"}, "--speed"},
        RefuseCase{"drift_beyond_500_ppm",
                   {"--clock-drift-ppm", "500.5"},
                   "ecu_sim: clock drift must be -500 to 500 ppm"},
        RefuseCase{"negative_wander",
                   {"--clock-wander-ppm", "-1"},
                   "ecu_sim: clock wander must be 0 to 10 ppm per second"},
        RefuseCase{"step_size_without_its_time", {"--clock-step-ms", "5"}, "--clock-step-at"},
        RefuseCase{"negative_jitter",
                   {"--response-jitter-ms", "-1"},
                   "ecu_sim: response jitter must be 0 to 10000 ms"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, help_lists_the_options_and_exits_0) {
    const Parsed parsed = parse({"--help"});
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(*parsed.exitCode, 0);
    for (const char* option : {"--port", "--bind", "--byte-order", "--a2l", "--spec", "--rate",
                               "--drop-share", "--timestamp-start", "--fail-command"}) {
        EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace ecusim
