#include "tools/ecu_sim/cli_options.h"

#include <map>
#include <string>

#include "tools/command_line/command_line.h"
#include "tools/ecu_sim/trouble.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {

std::optional<int> parseCommandLine(int argc, const char* const* argv, SimulatorOptions& options,
                                    std::ostream& out, std::ostream& err) {
    commandline::App app{
        "ecu_sim: a simulated ECU with an XCP-on-UDP slave, for tests, demos and "
        "benchmarks of an XCP master",
        "ecu_sim"};

    std::string byteOrder = "intel";
    std::string failCommand;
    std::string failError = "ERR_GENERIC";
    uint64_t timestampStart = options.timestampStart;
    uint32_t port = options.port;
    double stepMs = 0.0;

    app.addOption("--port", port, "UDP port; 0 picks a free one").captureDefault().range(0, 65535);
    app.addOption("--bind", options.bindAddress, "IPv4 address to listen on").captureDefault();
    app.addFlag("--allow-non-loopback", options.allowNonLoopback,
                "allow a --bind address outside 127.0.0.0/8");
    app.addOption("--byte-order", byteOrder, "the ECU's byte order")
        .captureDefault()
        .isMember({"intel", "motorola"});
    app.addOption("--a2l", options.a2lFile, "write the A2L file here before serving");
    commandline::Option serve = app.addOption(
        "--serve-a2l", options.serveA2lFile,
        "serve this A2L file instead of the simulator's own: content at every MEASUREMENT's "
        "address, DAQ on its events, GET_ID type 4 gives it");
    commandline::Option spec = app.addOption("--spec", options.specFile,
                                             "write the measurement spec file here before serving");
    app.addOption("--task-name", options.taskName, "@REG_NAME of the spec file").captureDefault();
    app.addFlag("--spec-bench-list", options.specBenchList,
                "the spec file's first list samples event_bench instead of event_1ms");
    app.addFlag("--a2l-shapes", options.a2lShapes,
                "the A2L file also describes the shape region: bit masks, an array, a structure "
                "and a half-precision float");
    app.addOption("--duration", options.durationSeconds, "seconds to serve; 0 until a signal")
        .captureDefault();
    app.addOption("--max-dto", options.maxDto,
                  "MAX_DTO reported by CONNECT; default: the datagram size less 4");
    app.addOption("--datagram-size", options.datagramSize, "largest DAQ datagram in bytes")
        .captureDefault();
    app.addOption("--pack", options.packMessages,
                  "most DAQ messages per datagram; 0 as many as fit")
        .captureDefault();
    app.addOption("--drop-share", options.trouble.dropShare, "share of DAQ datagrams dropped")
        .captureDefault();
    app.addOption("--duplicate-share", options.trouble.duplicateShare,
                  "share of DAQ datagrams sent twice")
        .captureDefault();
    app.addOption("--reorder-share", options.trouble.reorderShare,
                  "share of DAQ datagrams sent after the next one")
        .captureDefault();
    app.addOption("--truncate-share", options.trouble.truncateShare,
                  "share of DAQ datagrams cut short")
        .captureDefault();
    app.addOption("--seed", options.trouble.seed, "seed of the trouble options' draws")
        .captureDefault();
    std::string dropDatagrams;
    app.addOption("--drop-datagrams", dropDatagrams,
                  "DAQ datagrams not sent, by number from 1: 2, or 1,5-16");
    app.addFlag("--events-without-cycle", options.eventsWithoutCycle,
                "no event channel declares its cycle (A2L and GET_DAQ_EVENT_INFO report 0)");
    app.addOption("--timestamp-start", timestampStart,
                  "ECU time in ns at start and at each DAQ start (below 2^32)")
        .captureDefault();
    app.addOption("--response-delay-ms", options.responseDelayMs, "delay of every response")
        .captureDefault();
    app.addOption("--response-jitter-ms", options.responseJitterMs,
                  "each response waits a further 0 to this many ms, split around its handling")
        .captureDefault();
    // The ECU clock against the host's (ecu_clock.h) and the truth file (truth_file.h).
    ClockDrift& drift = options.clockDrift;
    app.addOption("--clock-drift-ppm", drift.ppm, "the ECU clock's rate against the host's")
        .captureDefault();
    app.addOption("--clock-wander-ppm", drift.wanderPpm,
                  "standard deviation of the rate's random walk per second, ppm")
        .captureDefault();
    commandline::Option stepAt =
        app.addOption("--clock-step-at", drift.stepAtSeconds,
                      "seconds after the start at which the ECU clock steps once");
    app.addOption("--clock-step-ms", stepMs, "how far it steps (negative: back)")
        .captureDefault()
        .needs(stepAt);
    app.addOption("--clock-seed", drift.seed, "seed of the random walk and the jitter")
        .captureDefault();
    app.addOption("--truth", options.truthFile,
                  "write the host time at which each sample was taken to this file");
    app.addOption("--fail-command", failCommand,
                  "answer this command (name or code) with --fail-error");
    app.addOption("--fail-error", failError, "error code (name or number) for --fail-command")
        .captureDefault();
    app.addOption("--fail-times", options.failTimes,
                  "fail --fail-command this many times, then answer it; 0 always")
        .captureDefault();
    app.addOption("--rate", options.rate,
                  "DAQ messages per second on event_bench; 0 keeps --bench-period-us")
        .captureDefault();
    app.addOption("--bench-period-us", options.benchPeriodUs, "cycle of event_bench")
        .captureDefault();
    app.addOption("--session-timeout", options.sessionTimeoutSeconds,
                  "end the session of a master silent this many seconds; 0 never")
        .captureDefault();
    app.addOption("--takeover-after", options.takeoverSeconds,
                  "let a new master's CONNECT take over the session of a master silent this "
                  "many seconds; 0 never")
        .captureDefault();
    // Habits of other slaves (slave_habits.h).
    SlaveHabits& habits = options.habits;
    std::string idField = "byte";
    std::string timestampUnit = "1ns";
    unsigned timestampSize = habits.timestampBytes;
    unsigned minDaq = habits.minDaq;
    app.addFlag("--pad-messages", habits.padToFour,
                "pad every message to a multiple of 4 bytes (LEN counts the fill)");
    app.addFlag("--free-running-clock", habits.freeRunningClock,
                "the ECU clock runs on from --timestamp-start at start, not restarted by DAQ");
    app.addFlag("--max-daq-allocated", habits.maxDaqAllocated,
                "MAX_DAQ reports the DAQ lists allocated so far");
    app.addOption("--id-field", idField, "identification field of the DAQ packets")
        .captureDefault()
        .isMember({"absolute", "byte", "word", "word-aligned"});
    app.addFlag("--top-absolute-pids", habits.topAbsolutePids,
                "with --id-field absolute, the ODTs take the highest DAQ PIDs, the last 0xFB");
    app.addOption("--timestamp-size", timestampSize, "bytes of the DAQ timestamp")
        .captureDefault()
        .isMember({1, 2, 4});
    app.addOption("--timestamp-unit", timestampUnit, "unit of the DAQ timestamp (1ns to 1s)")
        .captureDefault()
        .isMember({"1ns", "10ns", "100ns", "1us", "10us", "100us", "1ms", "10ms", "100ms", "1s"});
    app.addOption("--timestamp-ticks", habits.timestampTicks,
                  "units per timestamp tick (TIMESTAMP_TICKS)")
        .captureDefault()
        .range(1, 65535);
    app.addOption("--min-daq", minDaq, "predefined DAQ lists before the dynamic ones")
        .captureDefault()
        .range(0, 15);
    app.addFlag("--refuse-start-daq-list", habits.refuseStartMode,
                "refuse START_STOP_DAQ_LIST mode 1 (start); only select and START_STOP_SYNCH");
    app.addFlag("--strict-daq-list-mode", habits.strictListMode,
                "refuse SET_DAQ_LIST_MODE without timestamps or with a prescaler above 1");
    app.addFlag("--fixed-event-list", habits.fixedEventList,
                "the A2L ties each measurement to one event; other events are refused");
    app.addOption("--hold-ms", habits.holdMs,
                  "hold DAQ messages until a datagram is full or this many ms passed; 0 never")
        .captureDefault();
    std::string daqClockAnswer = "ticks";
    app.addOption("--daq-clock-answer", daqClockAnswer,
                  "what GET_DAQ_CLOCK answers: the clock in the timestamps' ticks, its bytes "
                  "swapped, random values, or microseconds")
        .captureDefault()
        .isMember({"ticks", "swapped", "random", "us"});
    spec.needs(app.getOption("--a2l"));
    serve.excludes("--a2l");
    serve.excludes("--spec");
    serve.excludes("--rate");

    if (const std::optional<int> code = app.parse(argc, argv, out, err)) {
        // CLI11 has an exit code per kind of mistake; ours has one.
        return *code == 0 ? 0 : 2;
    }

    options.port = static_cast<uint16_t>(port);
    if (!dropDatagrams.empty()) {
        const auto numbers = parseDatagramNumbers(dropDatagrams);
        if (!numbers) {
            err << "ecu_sim: --drop-datagrams: not a list of datagram numbers from 1 (2, or "
                   "1,5-16): "
                << dropDatagrams << "\n";
            return 2;
        }
        options.trouble.dropDatagrams = *numbers;
    }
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
    habits.daqClockAnswer = parseDaqClockAnswer(daqClockAnswer).value_or(DaqClockAnswer::Ticks);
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
