#include "tools/ecu_sim/cli_options.h"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {

std::optional<int> parseCommandLine(int argc, const char* const* argv, SimulatorOptions& options,
                                    std::ostream& out, std::ostream& err) {
    CLI::App app{
        "ecu_sim: a simulated ECU with an XCP-on-UDP slave, for tests, demos and "
        "benchmarks of an XCP master"};
    app.name("ecu_sim");

    std::string byteOrder = "intel";
    std::string failCommand;
    std::string failError = "ERR_GENERIC";
    uint64_t timestampStart = options.timestampStart;
    uint32_t port = options.port;
    double stepMs = 0.0;

    app.add_option("--port", port, "UDP port; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", options.bindAddress, "IPv4 address to listen on")
        ->capture_default_str();
    app.add_flag("--allow-non-loopback", options.allowNonLoopback,
                 "allow a --bind address outside 127.0.0.0/8");
    app.add_option("--byte-order", byteOrder, "the ECU's byte order")
        ->capture_default_str()
        ->check(CLI::IsMember({"intel", "motorola"}));
    app.add_option("--a2l", options.a2lFile, "write the A2L file here before serving");
    auto* spec = app.add_option("--spec", options.specFile,
                                "write the measurement spec file here before serving");
    app.add_option("--task-name", options.taskName, "@REG_NAME of the spec file")
        ->capture_default_str();
    app.add_flag("--spec-bench-list", options.specBenchList,
                 "the spec file's first list samples event_bench instead of event_1ms");
    app.add_option("--duration", options.durationSeconds, "seconds to serve; 0 until a signal")
        ->capture_default_str();
    app.add_option("--max-dto", options.maxDto,
                   "MAX_DTO reported by CONNECT; default: the datagram size less 4");
    app.add_option("--datagram-size", options.datagramSize, "largest DAQ datagram in bytes")
        ->capture_default_str();
    app.add_option("--pack", options.packMessages,
                   "most DAQ messages per datagram; 0 as many as fit")
        ->capture_default_str();
    app.add_option("--drop-share", options.trouble.dropShare, "share of DAQ datagrams dropped")
        ->capture_default_str();
    app.add_option("--duplicate-share", options.trouble.duplicateShare,
                   "share of DAQ datagrams sent twice")
        ->capture_default_str();
    app.add_option("--reorder-share", options.trouble.reorderShare,
                   "share of DAQ datagrams sent after the next one")
        ->capture_default_str();
    app.add_option("--truncate-share", options.trouble.truncateShare,
                   "share of DAQ datagrams cut short")
        ->capture_default_str();
    app.add_option("--seed", options.trouble.seed, "seed of the trouble options' draws")
        ->capture_default_str();
    app.add_option("--timestamp-start", timestampStart,
                   "ECU time in ns at start and at each DAQ start (below 2^32)")
        ->capture_default_str();
    app.add_option("--response-delay-ms", options.responseDelayMs, "delay of every response")
        ->capture_default_str();
    app.add_option("--response-jitter-ms", options.responseJitterMs,
                   "each response waits a further 0 to this many ms, split around its handling")
        ->capture_default_str();
    // The ECU clock against the host's (ecu_clock.h) and the truth file (truth_file.h).
    ClockDrift& drift = options.clockDrift;
    app.add_option("--clock-drift-ppm", drift.ppm, "the ECU clock's rate against the host's")
        ->capture_default_str();
    app.add_option("--clock-wander-ppm", drift.wanderPpm,
                   "standard deviation of the rate's random walk per second, ppm")
        ->capture_default_str();
    auto* stepAt = app.add_option("--clock-step-at", drift.stepAtSeconds,
                                  "seconds after the start at which the ECU clock steps once");
    app.add_option("--clock-step-ms", stepMs, "how far it steps (negative: back)")
        ->capture_default_str()
        ->needs(stepAt);
    app.add_option("--clock-seed", drift.seed, "seed of the random walk and the jitter")
        ->capture_default_str();
    app.add_option("--truth", options.truthFile,
                   "write the host time at which each sample was taken to this file");
    app.add_option("--fail-command", failCommand,
                   "answer this command (name or code) with --fail-error");
    app.add_option("--fail-error", failError, "error code (name or number) for --fail-command")
        ->capture_default_str();
    app.add_option("--fail-times", options.failTimes,
                   "fail --fail-command this many times, then answer it; 0 always")
        ->capture_default_str();
    app.add_option("--rate", options.rate,
                   "DAQ messages per second on event_bench; 0 keeps --bench-period-us")
        ->capture_default_str();
    app.add_option("--bench-period-us", options.benchPeriodUs, "cycle of event_bench")
        ->capture_default_str();
    app.add_option("--session-timeout", options.sessionTimeoutSeconds,
                   "end the session of a master silent this many seconds; 0 never")
        ->capture_default_str();
    app.add_option("--takeover-after", options.takeoverSeconds,
                   "let a new master's CONNECT take over the session of a master silent this "
                   "many seconds; 0 never")
        ->capture_default_str();
    // Habits of other slaves (slave_habits.h).
    SlaveHabits& habits = options.habits;
    std::string idField = "byte";
    std::string timestampUnit = "1ns";
    unsigned timestampSize = habits.timestampBytes;
    unsigned minDaq = habits.minDaq;
    app.add_flag("--pad-messages", habits.padToFour,
                 "pad every message to a multiple of 4 bytes (LEN counts the fill)");
    app.add_flag("--free-running-clock", habits.freeRunningClock,
                 "the ECU clock runs on from --timestamp-start at start, not restarted by DAQ");
    app.add_flag("--max-daq-allocated", habits.maxDaqAllocated,
                 "MAX_DAQ reports the DAQ lists allocated so far");
    app.add_option("--id-field", idField, "identification field of the DAQ packets")
        ->capture_default_str()
        ->check(CLI::IsMember({"absolute", "byte", "word", "word-aligned"}));
    app.add_option("--timestamp-size", timestampSize, "bytes of the DAQ timestamp")
        ->capture_default_str()
        ->check(CLI::IsMember({1, 2, 4}));
    app.add_option("--timestamp-unit", timestampUnit, "unit of the DAQ timestamp (1ns to 1s)")
        ->capture_default_str()
        ->check(CLI::IsMember(
            {"1ns", "10ns", "100ns", "1us", "10us", "100us", "1ms", "10ms", "100ms", "1s"}));
    app.add_option("--timestamp-ticks", habits.timestampTicks,
                   "units per timestamp tick (TIMESTAMP_TICKS)")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app.add_option("--min-daq", minDaq, "predefined DAQ lists before the dynamic ones")
        ->capture_default_str()
        ->check(CLI::Range(0, 15));
    app.add_flag("--refuse-start-daq-list", habits.refuseStartMode,
                 "refuse START_STOP_DAQ_LIST mode 1 (start); only select and START_STOP_SYNCH");
    app.add_flag("--strict-daq-list-mode", habits.strictListMode,
                 "refuse SET_DAQ_LIST_MODE without timestamps or with a prescaler above 1");
    app.add_flag("--fixed-event-list", habits.fixedEventList,
                 "the A2L ties each measurement to one event; other events are refused");
    app.add_option("--hold-ms", habits.holdMs,
                   "hold DAQ messages until a datagram is full or this many ms passed; 0 never")
        ->capture_default_str();
    spec->needs(app.get_option("--a2l"));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 has an exit code per kind of mistake; ours has one.
        return app.exit(e, out, err) == 0 ? 0 : 2;
    }

    options.port = static_cast<uint16_t>(port);
    if (!(stepMs >= -1e6 && stepMs <= 1e6)) {
        err << "ecu_sim: --clock-step-ms must be -1000000 to 1000000\n";
        return 2;
    }
    drift.stepNs = static_cast<int64_t>(stepMs * 1e6);
    if (drift.stepAtSeconds < 0 && app.count("--clock-step-at") > 0) {
        err << "ecu_sim: --clock-step-at must not be negative\n";
        return 2;
    }
    habits.idField = parseIdField(idField).value_or(IdField::RelativeOdtByte);
    habits.timestampUnit = parseTimestampUnit(timestampUnit).value_or(0);
    habits.timestampBytes = static_cast<uint8_t>(timestampSize);
    habits.minDaq = static_cast<uint8_t>(minDaq);
    options.byteOrder = byteOrder == "motorola" ? ByteOrder::Motorola : ByteOrder::Intel;
    if (timestampStart > 0xFFFFFFFFu) {
        err << "ecu_sim: --timestamp-start must be below 2^32 (4294967296)\n";
        return 2;
    }
    options.timestampStart = static_cast<uint32_t>(timestampStart);
    if (!failCommand.empty()) {
        options.failCommand = xcp::parseCommand(failCommand);
        if (!options.failCommand) {
            err << "ecu_sim: --fail-command: not a command name or code: " << failCommand << "\n";
            return 2;
        }
    }
    const auto error = xcp::parseErrorCode(failError);
    if (!error) {
        err << "ecu_sim: --fail-error: not an error name or code: " << failError << "\n";
        return 2;
    }
    options.failError = *error;
    if (const std::string problem = validateOptions(options); !problem.empty()) {
        err << "ecu_sim: " << problem << "\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace ecusim
