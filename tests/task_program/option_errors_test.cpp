// Numeric options with values that are no number of the kind wanted: refused with the usage code
// and a message that says what is wanted, before anything is measured.
#include "tests/task_program/task_run_fixture.h"

namespace {

struct BadValue {
    const char* label;
    const char* option;
    const char* value;
    const char* message;
};

// Keeps the test list readable: the case's name, not its bytes.
void PrintTo(const BadValue& value, std::ostream* out) { *out << value.label; }

class OptionErrors : public testing_support::TaskRun,
                     public ::testing::WithParamInterface<BadValue> {};

TEST_P(OptionErrors, are_refused_with_the_usage_code_and_what_is_wanted) {
    const BadValue& c = GetParam();
    // A spec file that exists; the run must end before it is read.
    writeFile(spec(), "@XCP_SERVER\n127.0.0.1:1\n");
    startTask({spec().string(), "--task-name", freshTaskName(), c.option, c.value});
    EXPECT_EQ(finishTask(milliseconds(20000)), 2) << taskOutput();
    EXPECT_NE(task->err().find(std::string(c.option) + ": " + c.message + "\n"), std::string::npos)
        << taskOutput();
}

constexpr const char* kSeconds = "must be a number of seconds, 0 or more";
constexpr const char* kMilliseconds = "must be a whole number of milliseconds from 1 to 600000";

INSTANTIATE_TEST_SUITE_P(
    Values, OptionErrors,
    ::testing::Values(BadValue{"duration_nan", "--duration", "nan", kSeconds},
                      BadValue{"duration_infinite", "--duration", "inf", kSeconds},
                      BadValue{"duration_negative", "--duration", "-1", kSeconds},
                      BadValue{"duration_text", "--duration", "abc", kSeconds},
                      BadValue{"duration_beyond_double", "--duration", "1e400", kSeconds},
                      BadValue{"silence_nan", "--silence", "nan", kSeconds},
                      BadValue{"silence_negative", "--silence", "-0.5", kSeconds},
                      BadValue{"timeout_zero", "--timeout-ms", "0", kMilliseconds},
                      BadValue{"timeout_fraction", "--timeout-ms", "1.5", kMilliseconds},
                      BadValue{"timeout_text", "--timeout-ms", "abc", kMilliseconds},
                      BadValue{"priority_text", "--priority", "high",
                               "must be a whole number from -32768 to 32767"},
                      BadValue{"priority_beyond_short", "--priority", "70000",
                               "must be a whole number from -32768 to 32767"}),
    [](const ::testing::TestParamInfo<BadValue>& info) { return std::string(info.param.label); });

}  // namespace
