// Mistakes in a measurement spec file, as a user makes them in the simulator's file: each is
// told on standard error with the file and line and why it is not measured; what is left is
// measured, and a file that leaves nothing usable is refused with the configuration code.
#include <functional>

#include "tests/task_program/task_run_fixture.h"

namespace {

using std::chrono::milliseconds;

// The 1-based number of the line that holds `what` (after `after`, when given).
std::string lineOf(const std::string& text, const std::string& what,
                   const std::string& after = "") {
    const size_t from = after.empty() ? 0 : text.find(after);
    const size_t at = text.find(what, from == std::string::npos ? 0 : from);
    if (at == std::string::npos) return "?";
    return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

struct Mistake {
    const char* name;
    // The broken file made from the simulator's one.
    std::function<std::string(const std::string&)> edit;
    int code;
    // Texts that standard error must hold, made from the broken file and its name ("spec:").
    std::function<std::vector<std::string>(const std::string& text, const std::string& at)> told;
};

void PrintTo(const Mistake& m, std::ostream* out) { *out << m.name; }

class SpecFileMistakes : public testing_support::TaskRun,
                         public ::testing::WithParamInterface<Mistake> {};

TEST_P(SpecFileMistakes, are_told_with_file_and_line) {
    const Mistake& m = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    const std::string original = test_support::Subprocess::read(spec().string());
    const std::string text = m.edit(original);
    ASSERT_NE(text, original);
    const auto broken = dir / "broken.spc";
    writeFile(broken, text);
    startTask({broken.string(), "--task-name", freshTaskName(), "--duration", "0.3", "--display",
               "none"});
    EXPECT_EQ(finishTask(), m.code) << taskOutput();
    const std::string err = task->err();
    for (const std::string& message : m.told(text, "xcp_task: " + broken.string() + ":")) {
        EXPECT_NE(err.find(message), std::string::npos) << message << "\n" << taskOutput();
    }
    if (m.code == 0) {
        EXPECT_GT(summaryFigure(task->out(), "values"), 0) << taskOutput();
    }
}

const std::string kNeedsThree =
    "; a variable line needs three (its name, its A2L type, and - or the host variable's name): "
    "it is not measured\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecFileMistakes,
    ::testing::Values(
        Mistake{"variable_line_of_two_words",
                [](const std::string& t) {
                    return replaced(t, "counter_u16 UWORD -", "counter_u16 -");
                },
                0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{at + lineOf(t, "counter_u16 -") +
                                                    ": the variable line \"counter_u16 -\" has 2 "
                                                    "words" +
                                                    kNeedsThree};
                }},
        Mistake{"section_keyword_in_small_letters",
                [](const std::string& t) { return replaced(t, "@LIST2", "@list2"); }, 0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "@list2") +
                        ": the section @list2 is not read: section keywords are written in "
                        "capitals (@LIST2)\n"};
                }},
        Mistake{"a_fifth_list",
                [](const std::string& t) {
                    return t + "@LIST5\nmore DAQ event_1ms\nramp UWORD -\n$\n";
                },
                0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "@LIST5") +
                        ": the section @LIST5 is not read: at most four lists are measured, "
                        "@LIST1 to @LIST4\n"};
                }},
        Mistake{"a_list_without_its_dollar_line",
                [](const std::string& t) {
                    return replaced(t, "counter_u64 A_UINT64 -\n$\n", "counter_u64 A_UINT64 -\n");
                },
                0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "@LIST1") +
                            ": @LIST1 has no $ line before the section on line " +
                            lineOf(t, "@LIST2") + ": every line up to the $ of line " +
                            lineOf(t, "$", "@LIST2") + " is read as one of its variables\n",
                        // The second list's variables, read into the first one too.
                        at + lineOf(t, "ramp UWORD") +
                            ": list 1 (medium): ramp is left out: list 0 "
                            "already measures it"};
                }},
        Mistake{
            "a_list_line_without_its_trigger",
            [](const std::string& t) { return replaced(t, "slow DAQ event_100ms", "slow DAQ"); }, 0,
            [](const std::string& t, const std::string& at) {
                return std::vector<std::string>{
                    at + lineOf(t, "slow DAQ") +
                    ": the list line of @LIST3 has 2 words; it needs three (the list's name, "
                    "DAQ, its trigger): the list is not measured\n"};
            }},
        Mistake{"a_type_that_the_a2l_file_contradicts",
                [](const std::string& t) {
                    return replaced(t, "counter_u32 ULONG -", "counter_u32 UWORD -");
                },
                0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "counter_u32") +
                            ": counter_u32 is given the type UWORD here, but the A2L file ",
                        ") declares it ULONG; it is measured as ULONG\n"};
                }},
        Mistake{"a_second_section_of_a_name",
                [](const std::string& t) {
                    return t + "@LIST1\nagain DAQ event_1ms\nramp UWORD -\n$\n";
                },
                0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "@LIST1\nagain") +
                        ": a second @LIST1 section is not read; only the first, on line " +
                        lineOf(t, "@LIST1") + ", is\n"};
                }},
        Mistake{"variables_after_the_dollar_line",
                [](const std::string& t) {
                    return replaced(t, "pressure UWORD -\n$\n",
                                    "$\npressure UWORD -\n# pressure left out for now\n");
                },
                0,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "pressure UWORD") +
                        ": this line stands in no section and is not read (a list's variables "
                        "stand between its list line and its $ line)\n"};
                }},
        Mistake{"nothing_usable_left",
                [](const std::string& t) {
                    return replaced(replaced(replaced(t, "@LIST1", "@List1"), "@LIST2", "@list2"),
                                    "@LIST3", "@LIST 3");
                },
                3,
                [](const std::string& t, const std::string& at) {
                    return std::vector<std::string>{
                        at + lineOf(t, "@List1") + ": the section @List1 is not read",
                        at + lineOf(t, "@list2") + ": the section @list2 is not read",
                        at + lineOf(t, "@LIST 3") + ": the section @LIST is not read",
                        "xcp_task: nothing to measure"};
                }}),
    [](const ::testing::TestParamInfo<Mistake>& info) { return std::string(info.param.name); });

// A comment line stands in no section and is passed over without a word.
TEST_F(SpecFileMistakes, comments_and_a_correct_file_give_no_warning) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    const std::string text = "# measured by the nightly run\n" +
                             test_support::Subprocess::read(spec().string()) + "# end\n";
    const auto commented = dir / "commented.spc";
    writeFile(commented, text);
    startTask({commented.string(), "--task-name", freshTaskName(), "--duration", "0.3", "--display",
               "none"});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_EQ(task->err().find(commented.string() + ":"), std::string::npos) << taskOutput();
}

}  // namespace
