// /include in A2L files: the included file's tokens where the /include stands, taken from the
// including file's directory, nested, every message naming the file and line a thing is in, and
// cycles and files that cannot be read refused at the /include.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/temp_dir.h"
#include "xcp_master/a2l_include.h"
#include "xcp_master/a2l_reader.h"
#include "xcp_master/a2l_syntax.h"

namespace {

using namespace xcptask;
using test_support::TempDir;

const char* const kMeasurementX =
    "/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10\n"
    "/end MEASUREMENT\n";

TEST(A2lInclude, reads_the_project_from_an_included_file_in_a_folder_of_its_own) {
    // As ASAM's examples and several generators write it: the main file holds the version and
    // the /include, the included one the whole project. Before, this gave ":1: no /begin
    // PROJECT".
    TempDir dir("a2l_include");
    std::filesystem::create_directories(dir.path() / "parts");
    dir.write("main.a2l", "ASAP2_VERSION 1 71\n/include \"parts/project.a2l\"\n");
    dir.write("parts/project.a2l",
              "/begin PROJECT p \"\"\n/begin MODULE ecu \"\"\n/include measurements.a2l\n"
              "/end MODULE\n/end PROJECT\n");
    dir.write("parts/measurements.a2l", std::string("// the measurements\n") + kMeasurementX);
    const A2lFile a2l = readA2lFile(dir.file("main.a2l"));
    EXPECT_EQ(a2l.moduleName, "ecu");
    ASSERT_EQ(a2l.measurements.count("x"), 1u);
    const A2lMeasurement& x = a2l.measurements.at("x");
    EXPECT_EQ(x.ecuAddress, 0x10u);
    EXPECT_EQ(x.file, dir.file("parts/measurements.a2l"));
    EXPECT_EQ(x.line, 2);
}

TEST(A2lInclude, paths_are_taken_from_the_including_files_directory) {
    struct Case {
        const char* including;
        const char* named;
        const char* path;
    };
    const Case cases[] = {
        {"main.a2l", "a.a2l", "a.a2l"},
        {"dir/main.a2l", "a.a2l", "dir/a.a2l"},
        {"dir/main.a2l", "../b/a.a2l", "b/a.a2l"},
        {"dir/sub/x.a2l", "./y.a2l", "dir/sub/y.a2l"},
        {"/cell/ecu/main.a2l", "/shared/common.a2l", "/shared/common.a2l"},
        {"/cell/ecu/main.a2l", "if_data/xcp.aml", "/cell/ecu/if_data/xcp.aml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(includedPath(c.including, c.named), c.path) << c.including << " " << c.named;
    }
}

// Files kept in memory, as the fuzz target keeps them.
A2lIncludeSource filesOf(std::map<std::string, std::string> files) {
    return [files = std::move(files)](const std::string& path, uint64_t, std::string& text) {
        const auto found = files.find(path);
        if (found == files.end()) return std::string("No such file or directory");
        text = found->second;
        return std::string();
    };
}

struct RefusalCase {
    const char* what;
    std::map<std::string, std::string> files;  // "main.a2l" is read first
    const char* message;
};

class A2lIncludeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(A2lIncludeRefusals, name_the_file_and_line_of_the_thing) {
    const RefusalCase& c = GetParam();
    try {
        readA2lText(c.files.at("main.a2l"), "main.a2l", filesOf(c.files));
        FAIL() << "no error for " << c.what;
    } catch (const A2lError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

#define PROJECT_START "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n"
#define PROJECT_END "/end MODULE\n/end PROJECT\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, A2lIncludeRefusals,
    ::testing::Values(
        RefusalCase{"a file that includes itself",
                    {{"main.a2l", PROJECT_START "\n/include \"main.a2l\"\n" PROJECT_END}},
                    "main.a2l:4: /include \"main.a2l\" closes a cycle (main.a2l -> main.a2l): a "
                    "file cannot include itself"},
        RefusalCase{"a cycle through two others",
                    {{"main.a2l", PROJECT_START "/include \"a.a2l\"\n" PROJECT_END},
                     {"a.a2l", "// a\n/include \"sub/b.a2l\"\n"},
                     {"sub/b.a2l", "\n\n/include \"../a.a2l\"\n"}},
                    "sub/b.a2l:3: /include \"../a.a2l\" closes a cycle (a.a2l -> sub/b.a2l -> "
                    "a.a2l): a file cannot include itself"},
        RefusalCase{"a file that is not there",
                    {{"main.a2l", PROJECT_START "/include \"gone.a2l\"\n" PROJECT_END}},
                    "main.a2l:3: /include \"gone.a2l\": gone.a2l cannot be read: No such file or "
                    "directory"},
        RefusalCase{"no file name",
                    {{"main.a2l", PROJECT_START PROJECT_END "/include"}},
                    "main.a2l:5: /include is not followed by a file name"},
        RefusalCase{"a bad field in an included file",
                    {{"main.a2l", PROJECT_START "/include \"m.a2l\"\n" PROJECT_END},
                     {"m.a2l",
                      "\n/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 low 1\n"
                      "/end MEASUREMENT\n"}},
                    "m.a2l:2: MEASUREMENT: lower limit is not a number: low"},
        RefusalCase{"an open string in an included file",
                    {{"main.a2l", PROJECT_START "/include \"m.a2l\"\n" PROJECT_END},
                     {"m.a2l", "\n\n\"open\n"}},
                    "m.a2l:3: string is never closed"},
        RefusalCase{
            "a block opened in the main file and closed wrongly in an included one",
            {{"main.a2l", PROJECT_START "/begin IF_DATA XCP\n/include \"m.a2l\"\n" PROJECT_END},
             {"m.a2l", "/end MEASUREMENT\n"}},
            "m.a2l:1: /end MEASUREMENT does not close /begin IF_DATA of main.a2l:3"},
        RefusalCase{"a block left open in an included file",
                    {{"main.a2l", PROJECT_START "/include \"m.a2l\"\n"},
                     {"m.a2l", "\n/begin MEASUREMENT x \"\" UBYTE NO_COMPU_METHOD 0 0 0 1\n"}},
                    "m.a2l:2: /begin MEASUREMENT has no /end before the end of the file"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(A2lInclude, nests_to_its_depth_and_refuses_deeper) {
    std::map<std::string, std::string> files;
    files["main.a2l"] = PROJECT_START "/include \"1.a2l\"\n" PROJECT_END;
    for (int i = 1; i <= kMaxA2lIncludeDepth; ++i) {
        files[std::to_string(i) + ".a2l"] = i < kMaxA2lIncludeDepth
                                                ? "/include \"" + std::to_string(i + 1) + ".a2l\"\n"
                                                : std::string(kMeasurementX);
    }
    const A2lFile deepest = readA2lText(files["main.a2l"], "main.a2l", filesOf(files));
    EXPECT_EQ(deepest.measurements.at("x").file, std::to_string(kMaxA2lIncludeDepth) + ".a2l");

    const std::string last = std::to_string(kMaxA2lIncludeDepth) + ".a2l";
    files[last] = "/include \"one_more.a2l\"\n";
    files["one_more.a2l"] = kMeasurementX;
    try {
        readA2lText(files["main.a2l"], "main.a2l", filesOf(files));
        FAIL() << "nesting too deep was read";
    } catch (const A2lError& e) {
        EXPECT_EQ(std::string(e.what()), last + ":1: /include \"one_more.a2l\" nests includes " +
                                             "deeper than " + std::to_string(kMaxA2lIncludeDepth));
    }
}

TEST(A2lInclude, a_file_included_twice_without_a_cycle_is_read_twice) {
    // Not a cycle: the second MEASUREMENT is a duplicate, told with both places.
    const std::map<std::string, std::string> files = {
        {"main.a2l", PROJECT_START "/include \"x.a2l\"\n/include \"x.a2l\"\n" PROJECT_END},
        {"x.a2l", kMeasurementX},
    };
    const A2lFile a2l = readA2lText(files.at("main.a2l"), "main.a2l", filesOf(files));
    EXPECT_EQ(a2l.measurements.size(), 1u);
    const std::vector<std::string> warnings = {
        "x.a2l:1: MEASUREMENT x is defined again (line 1 counts)"};
    EXPECT_EQ(a2l.warnings, warnings);
}

TEST(A2lInclude, an_include_word_inside_a_string_or_comment_is_text) {
    const A2lBlock top =
        parseA2lText("\"/include x.a2l\" /* /include y.a2l */ after", "t.a2l", filesOf({}));
    const std::vector<const A2lToken*> t = top.tokens();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]->text, "/include x.a2l");
    EXPECT_EQ(*t[1]->file, "t.a2l");
}

}  // namespace
