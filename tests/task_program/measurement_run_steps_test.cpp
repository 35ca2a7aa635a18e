// The measurement run's set-up steps are undone in the stopping order of the task program's
// README, after a whole measurement and after a step that fails late: platform hooks that pass
// every call on to the stand-ins note, at each hook call, what still runs. Each run is a child
// process of its own (the library's model and the task registration are per process), against
// the simulator on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/task_program/measurement_run.h"
#include "tools/task_program/standin_platform.h"
#include "tools/task_program/stop_signals.h"
#include "transport_udp/transport_udp.h"
#include "xcp_daq/measlink.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a hook is called: whether the receive thread runs, the worker has been stopped, DAQ
// processing is on, and the recording is finished (its measurement list written beside it).
std::string stateAt(const fs::path& record) {
    std::string s;
    s += Transport_udp::instance().rxThreadRunning.load() ? " rx" : " -";
    s += frameThreadStopped.load() != 0 ? " stopped" : " -";
    s += measlink::daqProcessingFlag.load() ? " processing" : " -";
    s += fs::exists(record.string() + ".measurements") ? " recorded" : " -";
    return s;
}

class NotingStack final : public xcptask::StackHooks {
public:
    NotingStack(std::vector<std::string>& notes, fs::path record)
        : notes_(notes), record_(std::move(record)) {}
    void setDaqHandler(xcptask::DaqDatagramHandler handler, void* context) override {
        notes_.push_back(std::string(handler != nullptr ? "handler set" : "handler removed") +
                         stateAt(record_));
        real_.setDaqHandler(handler, context);
    }
    bool packetCounts(xcptask::StackPacketCounts& counts) const override {
        return real_.packetCounts(counts);
    }
    xcptask::FetchOutcome fetchOutcome(int code) const override { return real_.fetchOutcome(code); }

private:
    std::vector<std::string>& notes_;
    fs::path record_;
    xcptask::StandinStack real_;
};

class NotingHost final : public xcptask::HostHooks {
public:
    NotingHost(std::vector<std::string>& notes, fs::path record)
        : notes_(notes), record_(std::move(record)) {}
    void defineVariable(const std::string& name, int kind, const std::string& owner) override {
        if (!defined_) notes_.push_back("variables defined" + stateAt(record_));
        defined_ = true;
        real_.defineVariable(name, kind, owner);
    }
    void setWriteObserver(xcptask::HostWriteObserver observer) override {
        notes_.push_back(std::string(observer ? "observer set" : "observer removed") +
                         stateAt(record_));
        real_.setWriteObserver(std::move(observer));
    }
    uint64_t writeCount(const std::string& name) const override { return real_.writeCount(name); }

private:
    std::vector<std::string>& notes_;
    fs::path record_;
    bool defined_ = false;
    xcptask::StandinHost real_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class MeasurementRunSteps : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("measurement_run_steps_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        startSimulator();
    }

    void TearDown() override {
        if (simulator > 0) {
            kill(simulator, SIGTERM);
            waitpid(simulator, nullptr, 0);
        }
        if (!HasFailure()) fs::remove_all(dir);
    }

    void startSimulator() {
        const std::string out = (dir / "sim.out").string();
        const std::string a2l = (dir / "ecu.a2l").string();
        const std::string spec = (dir / "ecu.spc").string();
        std::vector<std::string> args = {ECU_SIM_PATH, "--port", "0",          "--a2l", a2l,
                                         "--spec",     spec,     "--duration", "60"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&simulator, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (readFile(out).find("listening on") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the simulator did not start";
            ASSERT_EQ(waitpid(simulator, nullptr, WNOHANG), 0) << "the simulator ended";
            std::this_thread::sleep_for(10ms);
        }
    }

    // Runs the measurement in a child process; the hooks' notes, one a line, and its exit code.
    struct Run {
        int code = -1;
        std::vector<std::string> notes;
        std::string err;
    };
    Run measure(xcptask::TaskOptions options) {
        static int runs = 0;
        options.specFile = (dir / "ecu.spc").string();
        options.taskName = "steps" + std::to_string(getpid()) + "_" + std::to_string(++runs);
        options.display = xcptask::TaskOptions::Display::None;
        const fs::path notesFile = dir / "notes.txt";
        const fs::path errFile = dir / "run.err";
        const pid_t child = fork();
        if (child == 0) {
            const int out = open((dir / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            xcptask::blockStopSignals();
            std::vector<std::string> notes;
            int code = 0;
            {
                NotingStack stack(notes, options.recordFile);
                NotingHost host(notes, options.recordFile);
                code = xcptask::runMeasurement(options, stack, host);
                notes.push_back("ended" + stateAt(options.recordFile));
            }
            std::ofstream file(notesFile);
            for (const std::string& n : notes) file << n << '\n';
            file.close();
            std::cout.flush();
            std::cerr.flush();
            _exit(code);
        }
        Run run;
        const auto end = std::chrono::steady_clock::now() + 60s;
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "the run did not end";
                return run;
            }
            std::this_thread::sleep_for(10ms);
        }
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(readFile(notesFile));
        for (std::string line; std::getline(lines, line);) run.notes.push_back(line);
        run.err = readFile(errFile);
        return run;
    }

    fs::path dir;
    pid_t simulator = 0;
};

TEST_F(MeasurementRunSteps, a_whole_run_stops_in_the_documented_order) {
    xcptask::TaskOptions options;
    options.durationSeconds = 0.5;
    options.csvFile = (dir / "values.csv").string();
    options.recordFile = (dir / "run.rec").string();
    const Run run = measure(options);
    EXPECT_EQ(run.code, 0) << run.err;
    // The handler before the transport; the variables, the observer and the worker after it.
    // Stopping: the handler while all runs, the observer once the worker is joined and
    // processing disabled, the receive thread and then the recording last.
    const std::vector<std::string> expected = {
        "handler set - - - -",
        "variables defined rx - - -",
        "observer set rx - - -",
        "handler removed rx - processing -",
        "observer removed rx stopped - -",
        "ended - stopped - recorded",
    };
    EXPECT_EQ(run.notes, expected) << run.err;
    EXPECT_EQ(readFile(options.csvFile).rfind("time_ns,daq,name,value,unit\n", 0), 0u);
}

TEST_F(MeasurementRunSteps, a_step_that_fails_late_undoes_only_what_was_set_up) {
    // The MDF file cannot be created: after the CSV file, before the observer and the worker.
    xcptask::TaskOptions options;
    options.durationSeconds = 0.5;
    options.csvFile = (dir / "values.csv").string();
    options.recordFile = (dir / "run.rec").string();
    options.mdfFile = (dir / "missing" / "values.mf4").string();
    const Run run = measure(options);
    EXPECT_EQ(run.code, xcptask::kExitConfiguration) << run.err;
    EXPECT_NE(run.err.find("xcp_task: cannot write the MDF file: "), std::string::npos) << run.err;
    const std::vector<std::string> expected = {
        "handler set - - - -",
        "variables defined rx - - -",
        "handler removed rx - - -",
        "ended - - - -",
    };
    EXPECT_EQ(run.notes, expected) << run.err;
    // The CSV file was closed with its header alone; the prepared recording was abandoned.
    EXPECT_EQ(readFile(options.csvFile), "time_ns,daq,name,value,unit\n");
    EXPECT_FALSE(fs::exists(options.recordFile));
}

}  // namespace
