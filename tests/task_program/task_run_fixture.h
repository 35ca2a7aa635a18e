// A temporary folder with the ECU simulator running as a process on loopback (port 0), its A2L
// and spec files in the folder, and xcp_task runs against it, for the tests of what a user of
// xcp_task meets.
#ifndef TESTS_TASK_PROGRAM_TASK_RUN_FIXTURE_H
#define TESTS_TASK_PROGRAM_TASK_RUN_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace testing_support {

using test_support::Subprocess;

class TaskRun : public ::testing::Test {
protected:
    using milliseconds = std::chrono::milliseconds;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() /
              ("xcp_task_user_" + std::to_string(getpid()) + "_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }

    void TearDown() override {
        task.reset();
        sim.reset();
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }

    // Task names are registered machine-wide: each run gets its own.
    std::string freshTaskName() {
        static int counter = 0;
        return "user" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }

    // Starts ecu_sim with a free port and waits until it listens.
    void startSimulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {ECU_SIM_PATH,    "--port",       "0",
                                         "--a2l",         a2l().string(), "--spec",
                                         spec().string(), "--duration",   "60"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim = std::make_unique<Subprocess>(argv, (dir / "sim.out").string(),
                                           (dir / "sim.err").string());
        std::string failure;
        port = test_support::waitForListeningPort(*sim, std::chrono::seconds(20), failure);
        ASSERT_NE(port, 0) << failure;
    }

    // Starts xcp_task with the arguments as given (the spec file and --task-name are not added).
    void startTask(std::vector<std::string> args, const std::string& label = "task") {
        std::vector<std::string> argv = {XCP_TASK_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        task = std::make_unique<Subprocess>(argv, (dir / (label + ".out")).string(),
                                            (dir / (label + ".err")).string());
    }

    // Starts xcp_task on the simulator's spec file with a fresh task name and line output.
    void startMeasuring(std::vector<std::string> args, const std::string& label = "task") {
        std::vector<std::string> argv = {spec().string(), "--task-name", freshTaskName(),
                                         "--display", "lines"};
        argv.insert(argv.end(), args.begin(), args.end());
        startTask(argv, label);
    }

    int finishTask(milliseconds timeout = milliseconds(60000)) {
        const std::optional<int> code = task->wait(timeout);
        EXPECT_TRUE(code.has_value()) << "xcp_task did not end";
        return code.value_or(-1);
    }

    // Waits until xcp_task's progress lines show DAQ messages arriving.
    void waitUntilMeasuring() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto measuring = [&] {
            const std::string out = task->out();
            const size_t last = out.rfind(" s: datagrams");
            return last != std::string::npos &&
                   out.find("DAQ messages 0,", last) == std::string::npos;
        };
        while (!measuring()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << taskOutput();
            ASSERT_FALSE(task->wait(milliseconds(10)).has_value()) << taskOutput();
        }
    }

    static void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The number after "  <label>: " in the summary; -1 when the line is missing.
    static double summaryFigure(const std::string& out, const std::string& label) {
        const std::string key = "\n  " + label + ": ";
        const size_t at = out.find(key);
        if (at == std::string::npos) return -1;
        return std::stod(out.substr(at + key.size()));
    }

    std::filesystem::path a2l() const { return dir / "ecu.a2l"; }
    std::filesystem::path spec() const { return dir / "ecu.spc"; }
    std::string taskOutput() const { return task->out() + "\n--- stderr ---\n" + task->err(); }

    std::filesystem::path dir;
    int port = 0;
    std::unique_ptr<Subprocess> sim;
    std::unique_ptr<Subprocess> task;
};

}  // namespace testing_support

#endif
