// The stand-in's machine-wide task-name registry as xcp_task meets it: a name held by one
// process, and second instances started one after another. The look-up once blocked from the
// sixth of them on (the holder never accepts its probes), deaf to SIGTERM, until the name was
// freed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "host/standin/tovrix_standin.h"
#include "host/tovrix_host.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;
using test_support::Subprocess;

class TaskNameRegistry : public ::testing::Test {
protected:
    void SetUp() override { tovrix_standin::reset(); }
    void TearDown() override { tovrix_standin::reset(); }

    Subprocess secondInstance(int number) {
        const std::string base = (dir.path() / ("second_" + std::to_string(number))).string();
        return Subprocess({XCP_TASK_PATH, spec(), "--task-name", name}, base + ".out",
                          base + ".err");
    }

    std::string spec() {
        const std::string path = (dir.path() / "empty.spc").string();
        std::ofstream(path) << "";
        return path;
    }

    test_support::TempDir dir;
    const std::string name = "registry_test_" + std::to_string(::getpid());
};

TEST_F(TaskNameRegistry, every_second_instance_is_refused_at_once) {
    ASSERT_NE(SrrNameAttach(0, name.c_str()), -1);
    for (int number = 1; number <= 6; ++number) {
        Subprocess second = secondInstance(number);
        EXPECT_EQ(second.wait(milliseconds(5000)), 3) << "instance " << number;
        EXPECT_NE(second.err().find("the host runtime refused to register the task " + name),
                  std::string::npos)
            << "instance " << number << ": " << second.err();
    }
    // The seventh, told to stop as soon as it runs: it ends either way, and soon.
    Subprocess seventh = secondInstance(7);
    std::this_thread::sleep_for(milliseconds(20));
    seventh.signal(SIGTERM);
    const std::optional<int> code = seventh.wait(milliseconds(5000));
    ASSERT_TRUE(code.has_value()) << "the seventh instance hangs";
    EXPECT_TRUE(*code == 3 || *code == 128 + SIGTERM) << *code;
}

// The look-up itself, in this process: still a plain answer after many probes.
TEST_F(TaskNameRegistry, look_ups_keep_answering_after_many_probes) {
    ASSERT_EQ(_qnx_name_locate(0, name.c_str(), 0, nullptr), -1);
    ASSERT_NE(SrrNameAttach(0, name.c_str()), -1);
    for (int probe = 0; probe < 50; ++probe) {
        EXPECT_EQ(_qnx_name_locate(0, name.c_str(), 0, nullptr), 1) << probe;
    }
    tovrix_standin::reset();  // frees the names this process registered
    EXPECT_EQ(_qnx_name_locate(0, name.c_str(), 0, nullptr), -1);
}

}  // namespace
