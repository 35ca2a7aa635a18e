// The spec file and the A2L file as xcp_task meets them when they are no plain files: a device
// is refused at once (/dev/zero used to be read for ever at full speed), a file over its bound is
// refused by its size, a FIFO that nobody writes leaves a stop honoured (it used to block the
// program for ever, deaf to SIGTERM), and a pipe that is written is read like a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/task_program/task_run_fixture.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kBound{5000};

class InputFiles : public TaskRun {
protected:
    // A spec file that names a slave nobody runs and the A2L file `a2l`: the files are read
    // before any command is sent.
    std::string specNaming(const std::string& a2lName) {
        const std::string path = (dir / "lone.spc").string();
        writeFile(path, "@XCP_SERVER\n127.0.0.1:9\n@A2L_FILE\n" + a2lName + "\n@A2L_FILEPATH\n" +
                            dir.string() +
                            "/\n@LIST1\nfast DAQ event_1ms\ncounter_u8 UBYTE -\n$\n");
        return path;
    }

    std::string sparseFile(const std::string& name, uint64_t size) {
        const std::string path = (dir / name).string();
        writeFile(path, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    }

    // Runs xcp_task to its end, which must come within kBound; its exit code.
    int runToEnd(std::vector<std::string> args) {
        args.insert(args.end(), {"--task-name", freshTaskName(), "--display", "none"});
        startTask(args);
        const std::optional<int> code = task->wait(kBound);
        EXPECT_TRUE(code.has_value()) << "xcp_task did not end within " << kBound.count() << " ms\n"
                                      << taskOutput();
        return code.value_or(-1);
    }
};

TEST_F(InputFiles, refused_at_once_with_the_reason_in_the_form_found) {
    const std::string notRegular = ", not a regular file or a pipe\n";
    const std::string bigSpec = sparseFile("big.spc", (uint64_t{1} << 20) + 1);
    const std::string bigA2l = sparseFile("big.a2l", (uint64_t{2} << 30) + 1);
    const std::string spec = specNaming("big.a2l");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::string specFileLogged;  // the path in the reader's line, or "" for none
    };
    const Case cases[] = {
        {"spec_file_dev_zero",
         {"/dev/zero"},
         "xcp_task: cannot read the spec file /dev/zero: it is a character device" + notRegular,
         "/dev/zero"},
        {"spec_file_over_1_mib",
         {bigSpec},
         "xcp_task: cannot read the spec file " + bigSpec + ": it is larger than 1 MiB\n",
         bigSpec},
        {"a2l_file_over_2_gib",
         {spec},
         "xcp_task: cannot read the A2L file " + bigA2l + " that the spec file " + spec +
             " names (@A2L_FILE, @A2L_FILEPATH): it is larger than 2 GiB\n",
         ""},
        {"a2l_option_dev_zero",
         {spec, "--a2l", "/dev/zero"},
         "xcp_task: cannot read the A2L file /dev/zero: it is a character device" + notRegular,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logs = (dir / (std::string("logs_") + c.name)).string();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--log", logs});
        EXPECT_EQ(runToEnd(args), 3);
        EXPECT_EQ(task->err(), c.message);
        const std::string debugLog = Subprocess::read(logs + "/debug.log");
        const std::string line = "couldn't open spec_file -" + c.specFileLogged;
        if (c.specFileLogged.empty()) {
            EXPECT_EQ(debugLog.find("couldn't open spec_file"), std::string::npos) << debugLog;
        } else {
            EXPECT_EQ(debugLog.find(line), 0u) << debugLog;
        }
    }
}

TEST_F(InputFiles, a_fifo_that_nobody_writes_leaves_sigterm_honoured) {
    const std::string fifo = (dir / "nobody.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string spec = specNaming("ecu.a2l");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{fifo}, std::vector<std::string>{spec, "--a2l", fifo}}) {
        SCOPED_TRACE(args.size() == 1 ? "spec file" : "A2L file");
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--task-name", freshTaskName(), "--display", "none"});
        startTask(all);
        std::this_thread::sleep_for(milliseconds(500));
        ASSERT_FALSE(task->wait(milliseconds(0)).has_value()) << taskOutput();
        const auto sent = Clock::now();
        task->signal(SIGTERM);
        const std::optional<int> code = task->wait(kBound);
        RecordProperty(
            args.size() == 1 ? "sigterm_to_exit_ms_spec_fifo" : "sigterm_to_exit_ms_a2l_fifo",
            static_cast<int>(
                std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count()));
        ASSERT_TRUE(code.has_value()) << "SIGTERM was not honoured\n" << taskOutput();
        EXPECT_EQ(*code, 0) << taskOutput();
        EXPECT_EQ(task->err(), "xcp_task: stopping on SIGTERM\n");
    }
}

TEST_F(InputFiles, spec_and_a2l_files_through_pipes_are_measured_as_from_files) {
    startSimulator();
    const std::string command = std::string("exec ") + XCP_TASK_PATH + " <(cat " + spec().string() +
                                ") --a2l <(cat " + a2l().string() +
                                ") --duration 1 --display none --task-name " + freshTaskName();
    task = std::make_unique<Subprocess>(std::vector<std::string>{"/bin/bash", "-c", command},
                                        (dir / "piped.out").string(), (dir / "piped.err").string());
    const std::optional<int> code = task->wait(milliseconds(30000));
    ASSERT_TRUE(code.has_value()) << taskOutput();
    EXPECT_EQ(*code, 0) << taskOutput();
    EXPECT_GT(summaryFigure(task->out(), "values"), 0) << taskOutput();
    EXPECT_EQ(task->err().find("warning"), std::string::npos) << taskOutput();
}

}  // namespace
