// A parameterised test case's name made from the text it is about: what gtest accepts (letters,
// digits and underscores), operators spelled out so that "X1 > 5" and "X1 < 5" stay apart.
#ifndef MEASLINK_TESTS_CASE_NAME_H
#define MEASLINK_TESTS_CASE_NAME_H

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

inline std::string caseName(std::string_view text, size_t longest = 60) {
    std::string name;
    auto word = [&](const char* w) {
        if (!name.empty() && name.back() != '_') name += '_';
        name += w;
        name += '_';
    };
    for (char c : text) {
        switch (c) {
            case '+':
                word("plus");
                break;
            case '-':
                word("minus");
                break;
            case '*':
                word("times");
                break;
            case '/':
                word("over");
                break;
            case '&':
                word("and");
                break;
            case '|':
                word("or");
                break;
            case '^':
                word("xor");
                break;
            case '~':
                word("compl");
                break;
            case '!':
                word("not");
                break;
            case '<':
                word("lt");
                break;
            case '>':
                word("gt");
                break;
            case '=':
                word("eq");
                break;
            case '(':
                word("open");
                break;
            case ')':
                word("close");
                break;
            case '%':
                word("pct");
                break;
            case '.':
                name += 'p';
                break;
            default:
                if (std::isalnum(static_cast<unsigned char>(c))) {
                    name += c;
                } else if (!name.empty() && name.back() != '_') {
                    name += '_';
                }
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    if (name.size() > longest) name.resize(longest);
    return name.empty() ? "empty" : name;
}

}  // namespace test_support

#endif
