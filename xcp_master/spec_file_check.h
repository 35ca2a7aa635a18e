// Checks a measurement spec file against what the library's spec file reader took from it, and
// says, with file and line, everything in it that will not be measured and why: a variable line
// of fewer than three words, a list line without its trigger, a misspelt or fifth list section,
// a second section of the same name, a list without its "$" line, lines that stand in no
// section. The reader keeps its own rules (its messages go only to the debug log); this check
// reads the file the same way (lines cut at 1023 characters, words separated by blanks, tabs and
// commas, keywords compared case-sensitively, each section found from the start of the file) so
// that it can name the line of every variable the reader took.
//
// Lines in no section that begin with "#" are comments: they are not read and not reported.
#ifndef XCP_MASTER_SPEC_FILE_CHECK_H
#define XCP_MASTER_SPEC_FILE_CHECK_H

#include <array>
#include <string>
#include <vector>

#include "xcp_master/a2l_model.h"

namespace xcptask {

inline constexpr int kSpecLists = 4;

// What the reader took for one list section.
struct TakenList {
    std::string name;
    std::string resource;
    std::string trigger;
    struct Variable {
        std::string name;
        std::string attribute;  // the second word: the variable's A2L type
    };
    std::vector<Variable> variables;  // in file order
};

struct SpecFileCheck {
    // "FILE:LINE: what and why", in line order; FILE as the user gave it.
    std::vector<std::string> warnings;
    // For list i and its k-th variable as the reader took it: "FILE:LINE", or "" when the
    // check could not match the reader's variable to a line.
    std::array<std::vector<std::string>, kSpecLists> variableWhere;
    // Beside variableWhere: the variable's A2L name, the line's first word whole, where the
    // reader's name is not it (a first word longer than a host variable's name, with - or a
    // name of its own as the third word); "" where the reader's name is the A2L name.
    std::array<std::vector<std::string>, kSpecLists> variableA2lName;
    // Lists whose list line lacks its trigger (fewer than three words): not measured.
    std::array<bool, kSpecLists> listLineIncomplete{};
};

// Compares the spec file's text (read once, bounded: local_file_read.h), named `shownAs` in the
// warnings, with `taken`.
SpecFileCheck checkSpecText(const std::string& text, const std::string& shownAs,
                            const std::array<TakenList, kSpecLists>& taken);

// Warns about each variable whose type in the spec file (its second word) is not the data type
// of its MEASUREMENT in the A2L file; the A2L file's type is measured.
void checkSpecTypes(const SpecFileCheck& check, const std::array<TakenList, kSpecLists>& taken,
                    const A2lFile& a2l, std::vector<std::string>& warnings);

}  // namespace xcptask

#endif
