// xcp_task's output files where others may have planted files or where the disk gives out: logs
// that are links are refused before anything is measured, and the files they point to stay as
// they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/task_program/task_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using std::chrono::milliseconds;

class HostileFiles : public TaskRun {};

TEST_F(HostileFiles, a_planted_log_link_is_refused_and_its_target_kept) {
    startSimulator();
    const fs::path victim = dir / "someone_elses.txt";
    writeFile(victim, "precious\n");
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    fs::create_symlink(victim, logs / "debug.log");
    startMeasuring({"--duration", "1", "--log", logs.string()});
    EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: cannot open the logs in " + logs.string() + ": " +
                               (logs / "debug.log").string() +
                               " is a symbolic link, which is not followed\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(Subprocess::read(victim.string()), "precious\n");
    EXPECT_FALSE(fs::exists(logs / "odt_table.log"));
    EXPECT_EQ(task->out().find("summary:"), std::string::npos) << "nothing was measured";
}

}  // namespace
