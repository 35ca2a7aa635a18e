// Names on the spec file's variable lines against the reader's 79-character host variable names:
// the A2L name a line gives, and what the user is told.
#include <gtest/gtest.h>

#include <string>

#include "xcp_master/spec_file_check.h"

namespace {

using namespace xcptask;

TEST(SpecFileNames, a_first_word_longer_than_a_host_variable_is_the_a2l_name_whole) {
    const std::string longName(90, 'a');
    const std::string cut = longName.substr(0, 79);
    const std::string text = "@XCP_SERVER\n127.0.0.1:5555\n@LIST1\nfast DAQ ev\n" + longName +
                             " UBYTE host_a\n" + longName +
                             " UBYTE -\nshort UBYTE -\n"
                             "short2 UBYTE other\n$\n";
    // As the library's reader takes them: word 3, or word 1 for "-", cut to 79 characters.
    std::array<TakenList, kSpecLists> taken{};
    taken[0] =
        TakenList{"fast",
                  "DAQ",
                  "ev",
                  {{"host_a", "UBYTE"}, {cut, "UBYTE"}, {"short", "UBYTE"}, {"other", "UBYTE"}}};
    const SpecFileCheck check = checkSpecText(text, "ecu.spc", taken);
    EXPECT_EQ(check.variableA2lName[0], (std::vector<std::string>{longName, longName, "", ""}));
    EXPECT_EQ(check.variableWhere[0],
              (std::vector<std::string>{"ecu.spc:5", "ecu.spc:6", "ecu.spc:7", "ecu.spc:8"}));
    const std::vector<std::string> warnings = {
        "ecu.spc:6: the variable name aaaaaaaaaaaaaaaaaaaa... is longer than 79 characters: its "
        "host variable is named by the first 79 (a third word gives it a name of its own); the "
        "A2L name is matched whole"};
    EXPECT_EQ(check.warnings, warnings);
}

}  // namespace
