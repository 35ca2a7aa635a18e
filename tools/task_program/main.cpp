// xcp_task: the reference task program. See measurement_run.h for what it does and its exit codes.
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "tools/command_line/command_line.h"
#include "tools/task_program/measurement_run.h"
#include "tools/task_program/option_numbers.h"
#include "tools/task_program/stop_signals.h"
#include "tools/web_view/web_view.h"

namespace {

// Checks shown in the help as SECONDS and INT.
std::string seconds(const std::string& text) { return xcptask::checkSeconds(text); }

commandline::CheckFunction wholeNumber(int64_t low, int64_t high, const std::string& unit) {
    return
        [=](const std::string& text) { return xcptask::checkWholeNumber(text, low, high, unit); };
}

// The command line read into the options, then the run; returns the exit code.
int runCommandLine(int argc, char** argv) {
    xcptask::TaskOptions options;
    commandline::App app{
        "Measures an XCP-on-UDP slave: registers the task with the host runtime, reads the "
        "measurement spec file and its A2L file, configures the slave's DAQ lists, decodes the "
        "DAQ data into host variables and prints a summary.\n"
        "Exit codes: 0 success, 1 internal failure, 2 usage error, 3 configuration error, "
        "4 lost connection, 5 data lost (frames refused, dropped at stop or not recorded, or a "
        "write into an output failed).",
        "xcp_task"};
    // Files are checked by the run itself, which names them as given and ends with the
    // configuration code when one cannot be read.
    app.addOption("spec,--spec", options.specFile, "measurement spec file").required();
    app.addOption("--task-name", options.taskName,
                  "name under which the task registers with the host runtime")
        .captureDefault();
    app.addOption("--priority", options.priority, "task priority (1 to 19 are applied)")
        .check(wholeNumber(-32768, 32767, ""), "INT")
        .captureDefault();
    app.addOption("--duration", options.durationSeconds,
                  "seconds to measure; 0 measures until SIGINT, SIGTERM or SIGHUP")
        .check(seconds, "SECONDS")
        .captureDefault();
    app.addOption("--csv", options.csvFile,
                  "write every value written to a host variable as time_ns,daq,name,value,unit");
    app.addOption("--record", options.recordFile, "record the received frames for replay");
    app.addOption("--queue-limit", options.queueLimitMiB,
                  "MiB the frame queue may hold before it refuses frames; 0: 256")
        .range(uint64_t{0}, uint64_t{1} << 20);
    app.addOption("--mdf", options.mdfFile,
                  "write the values into an ASAM MDF 4.1 file (.mf4) while measuring");
    app.addFlag("--mdf-compress", options.mdfCompress,
                "write the MDF file's data as deflated blocks (DZ): a fraction of the size, "
                "for long runs");
    app.addOption("--plot", options.plotFile,
                  "draw the run's picture at its end (measlink_plot): a .png or .svg file")
        .check(
            [](const std::string& path) {
                const bool ok = path.ends_with(".png") || path.ends_with(".svg");
                return ok ? std::string() : std::string("the picture must be a .png or .svg file");
            },
            "FILE.png|FILE.svg");
    app.addOption("--log", options.logDir,
                  "open the debug log and the ODT table log in this directory");
    app.addOption("--a2l", options.a2lFile, "A2L file instead of the spec file's");
    app.addFlag("--check", options.check,
                "read the spec file and the A2L file, connect to nothing, print the plan and "
                "what is left out; exit 0 when everything named is measurable, else 3");
    app.addOption("--max-dto", options.maxDto,
                  "--check: the slave's MAX_DTO for the ODT layout, where the A2L file gives none")
        .check(wholeNumber(8, 65535, "bytes"), "BYTES");
    app.addFlag("--strict", options.strict,
                "end the run with 3 before it measures when something named is left out (also "
                "a signal the slave refuses)");
    app.addFlag("--a2l-from-slave", options.a2lFromSlave,
                "upload the A2L file from the slave (GET_ID type 4) and measure by it; a copy is "
                "kept beside the first output (values.csv: values.a2l), else in slave.a2l");
    app.addOption("--a2l-copy", options.a2lCopyFile,
                  "--a2l-from-slave: keep the copy of the slave's A2L file here");
    app.addOption("--timeout-ms", options.timeoutMs, "time-out for each command's response")
        .check(wholeNumber(1, 600000, "milliseconds"), "INT")
        .captureDefault();
    app.addOption("--silence", options.silenceSeconds,
                  "seconds without DAQ data before the slave is asked whether it is still "
                  "there; 0: 2 s or five cycles of the slowest event")
        .check(seconds, "SECONDS")
        .captureDefault();
    app.addFlag("--clock-sync", options.clockSync,
                "correlate the slave's clock with the host's (GET_DAQ_CLOCK) for the sample "
                "times");
    app.addOption("--clock-sync-interval", options.clockSyncIntervalSeconds,
                  "seconds between GET_DAQ_CLOCK after the first minute")
        .check(seconds, "SECONDS")
        .captureDefault();
    app.addOption("--clock-max-drift-ppm", options.clockMaxDriftPpm,
                  "the largest drift of the slave's clock that --clock-sync believes; a fit "
                  "beyond it switches the correlation off")
        .check(wholeNumber(1, 1000000, "ppm"), "INT")
        .captureDefault();
    std::string display = "auto";
    app.addOption("--display", display,
                  "auto (a live table on a terminal, else a line a second), table, lines, none")
        .isMember({"auto", "table", "lines", "none"})
        .captureDefault();

    app.addOption("--web", options.webAddress,
                  "serve a live view of the measurement on [ADDRESS:]PORT (address 127.0.0.1 "
                  "unless given; port 0 picks a free one; the address is printed)")
        .check(
            [](const std::string& text) {
                std::string host, why;
                int port = 0;
                return webview::parseWebAddress(text, host, port, why) ? std::string() : why;
            },
            "[ADDR:]PORT");
    app.addOption("--web-host", options.webHosts,
                  "a further name by which browsers reach the live view (repeatable); it answers "
                  "only requests naming 127.0.0.1, localhost, [::1], its address or such a name")
        .needs(app.getOption("--web"));

    app.addOption("--mqtt", options.mqttUrl,
                  "publish the values and the run's state to an MQTT broker in the Sparkplug B "
                  "convention: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    app.addOption("--mqtt-group", options.mqttGroup, "Sparkplug group id").captureDefault();
    app.addOption("--mqtt-edge", options.mqttEdge,
                  "Sparkplug edge node id; default: the host name joined with the task name");
    app.addOption("--mqtt-device", options.mqttDevice,
                  "Sparkplug device id; default: the A2L's MODULE name");
    app.addOption("--mqtt-interval", options.mqttIntervalMs,
                  "milliseconds between the DDATA messages")
        .check(wholeNumber(1, 3600000, "milliseconds"), "MS")
        .captureDefault();
    app.addFlag("--mqtt-decimate", options.mqttDecimate,
                "publish per signal and interval the smallest, largest and last value instead "
                "of every value");
    app.addOption("--mqtt-buffer-mb", options.mqttBufferMiB,
                  "MiB of values held while the broker is away or slow; what does not fit is "
                  "dropped and counted")
        .range(uint64_t{1}, uint64_t{1} << 16)
        .captureDefault();
    app.addOption("--mqtt-ca", options.mqttCaFile,
                  "mqtts: the CA file of the broker's certificate");
    app.addOption("--mqtt-cert", options.mqttCertFile, "mqtts: this client's certificate");
    app.addOption("--mqtt-key", options.mqttKeyFile, "mqtts: this client's key");
    app.addOption("--mqtt-credentials", options.mqttCredentialsFile,
                  "a file only its owner can read: the broker's user name on the first line, "
                  "the password on the second (else MEASLINK_MQTT_USERNAME and "
                  "MEASLINK_MQTT_PASSWORD)");

    app.getOption("--a2l-from-slave").excludes("--a2l");
    app.getOption("--a2l-from-slave").excludes("--check");
    app.getOption("--a2l-copy").needs(app.getOption("--a2l-from-slave"));
    app.getOption("--max-dto").needs(app.getOption("--check"));

    if (const std::optional<int> code = app.parse(argc, argv)) {
        // 0 after the help; every mistake is a usage error.
        return *code == 0 ? 0 : xcptask::kExitUsage;
    }
    if (display == "table") options.display = xcptask::TaskOptions::Display::Table;
    if (display == "lines") options.display = xcptask::TaskOptions::Display::Lines;
    if (display == "none") options.display = xcptask::TaskOptions::Display::None;
    return xcptask::runTask(options);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask.
    xcptask::blockStopSignals();
    // The run maps its own failures to exit codes; what escapes it (no memory while the options
    // are set up, say) is an internal failure, not a crash without a word.
    try {
        return runCommandLine(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "xcp_task: internal failure: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "xcp_task: internal failure" << std::endl;
    }
    return xcptask::kExitInternal;
}
