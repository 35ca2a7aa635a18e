// xcp_task: the reference task program. See measurement_run.h for what it does and its exit codes.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "tools/task_program/measurement_run.h"
#include "tools/task_program/option_numbers.h"
#include "tools/task_program/stop_signals.h"
#include "tools/web_view/web_view.h"

namespace {

CLI::Validator seconds() {
    return CLI::Validator([](std::string& text) { return xcptask::checkSeconds(text); }, "SECONDS");
}

CLI::Validator wholeNumber(int64_t low, int64_t high, const std::string& unit) {
    return CLI::Validator(
        [=](std::string& text) { return xcptask::checkWholeNumber(text, low, high, unit); }, "INT");
}

// The command line read into the options, then the run; returns the exit code.
int runCommandLine(int argc, char** argv) {
    xcptask::TaskOptions options;
    CLI::App app{
        "Measures an XCP-on-UDP slave: registers the task with the host runtime, reads the "
        "measurement spec file and its A2L file, configures the slave's DAQ lists, decodes the "
        "DAQ data into host variables and prints a summary.\n"
        "Exit codes: 0 success, 1 internal failure, 2 usage error, 3 configuration error, "
        "4 lost connection, 5 data lost (frames refused, dropped at stop or not recorded).",
        "xcp_task"};
    // Files are checked by the run itself, which names them as given and ends with the
    // configuration code when one cannot be read.
    app.add_option("spec,--spec", options.specFile, "measurement spec file")->required();
    app.add_option("--task-name", options.taskName,
                   "name under which the task registers with the host runtime")
        ->capture_default_str();
    app.add_option("--priority", options.priority, "task priority (1 to 19 are applied)")
        ->check(wholeNumber(-32768, 32767, ""))
        ->capture_default_str();
    app.add_option("--duration", options.durationSeconds,
                   "seconds to measure; 0 measures until SIGINT, SIGTERM or SIGHUP")
        ->check(seconds())
        ->capture_default_str();
    app.add_option("--csv", options.csvFile,
                   "write every value written to a host variable as time_ns,daq,name,value,unit");
    app.add_option("--record", options.recordFile, "record the received frames for replay");
    app.add_option("--queue-limit", options.queueLimitMiB,
                   "MiB the frame queue may hold before it refuses frames; 0: 256")
        ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 20));
    app.add_option("--mdf", options.mdfFile,
                   "write the values into an ASAM MDF 4.1 file (.mf4) while measuring");
    app.add_option("--plot", options.plotFile,
                   "draw the run's picture at its end (measlink_plot): a .png or .svg file")
        ->check(CLI::Validator(
            [](std::string& path) {
                const bool ok = path.ends_with(".png") || path.ends_with(".svg");
                return ok ? std::string() : std::string("the picture must be a .png or .svg file");
            },
            "FILE.png|FILE.svg"));
    app.add_option("--log", options.logDir,
                   "open the debug log and the ODT table log in this directory");
    app.add_option("--a2l", options.a2lFile, "A2L file instead of the spec file's");
    app.add_option("--timeout-ms", options.timeoutMs, "time-out for each command's response")
        ->check(wholeNumber(1, 600000, "milliseconds"))
        ->capture_default_str();
    app.add_option("--silence", options.silenceSeconds,
                   "seconds without DAQ data before the slave is asked whether it is still "
                   "there; 0: 2 s or five cycles of the slowest event")
        ->check(seconds())
        ->capture_default_str();
    app.add_flag("--clock-sync", options.clockSync,
                 "correlate the slave's clock with the host's (GET_DAQ_CLOCK) for the sample "
                 "times");
    app.add_option("--clock-sync-interval", options.clockSyncIntervalSeconds,
                   "seconds between GET_DAQ_CLOCK after the first minute")
        ->check(seconds())
        ->capture_default_str();
    std::string display = "auto";
    app.add_option("--display", display,
                   "auto (a live table on a terminal, else a line a second), table, lines, none")
        ->check(CLI::IsMember({"auto", "table", "lines", "none"}))
        ->capture_default_str();

    app.add_option("--web", options.webAddress,
                   "serve a live view of the measurement on [ADDRESS:]PORT (address 127.0.0.1 "
                   "unless given; port 0 picks a free one; the address is printed)")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string host, why;
                int port = 0;
                return webview::parseWebAddress(text, host, port, why) ? std::string() : why;
            },
            "[ADDR:]PORT"));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return xcptask::kExitUsage;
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
