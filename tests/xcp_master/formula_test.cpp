// The FORM conversion's formula language: operators and their precedence, functions, numbers,
// and the column of what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/case_name.h"
#include "xcp_master/formula.h"

namespace {

using xcptask::Formula;
using xcptask::FormulaError;

struct FormulaCase {
    const char* text;
    double x1;
    double expected;
};

std::ostream& operator<<(std::ostream& out, const FormulaCase& c) {
    return out << "\"" << c.text << "\" at X1 = " << c.x1;
}

class FormulaValue : public ::testing::TestWithParam<FormulaCase> {};

std::string valueCaseName(const ::testing::TestParamInfo<FormulaCase>& info) {
    return test_support::caseName(std::string(info.param.text) + " at " +
                                      std::to_string(static_cast<long long>(info.param.x1 * 10)),
                                  120);
}

TEST_P(FormulaValue, evaluates_as_worked_by_hand) {
    const FormulaCase& c = GetParam();
    const Formula f = Formula::compile(c.text);
    EXPECT_DOUBLE_EQ(f.evaluate(c.x1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, FormulaValue,
    ::testing::Values(FormulaCase{"X1", 7, 7}, FormulaCase{"x1", 7, 7}, FormulaCase{"X", 7, 7},
                      FormulaCase{"X1 * 0.5 - 40", 100, 10},
                      FormulaCase{"1 + 2 * 3", 0, 7},    // * before +
                      FormulaCase{"(1 + 2) * 3", 0, 9},  // parentheses
                      FormulaCase{"10 - 4 - 3", 0, 3},   // left to right
                      FormulaCase{"64 / 4 / 2", 0, 8},   // left to right
                      FormulaCase{"-X1 * 2", 3, -6},     // unary minus binds tightest
                      FormulaCase{"- -X1", 3, 3}, FormulaCase{"+X1", 3, 3},
                      FormulaCase{"2 * -X1", 3, -6}, FormulaCase{"1 / 4", 0, 0.25},
                      FormulaCase{"1e3 + .5 + 2.5E-1", 0, 1000.75},
                      FormulaCase{"0x10 + 0XfF", 0, 271}, FormulaCase{" \tX1\n+1 ", 1, 2}),
    valueCaseName);

INSTANTIATE_TEST_SUITE_P(
    BitsAndLogic, FormulaValue,
    ::testing::Values(FormulaCase{"X1 & 0x0F", 0xAB, 0x0B}, FormulaCase{"X1 | 0x100", 1, 0x101},
                      FormulaCase{"X1 ^ 0xFF", 0x0F, 0xF0},  // exclusive or, not a power
                      FormulaCase{"X1 >> 4", 0xAB, 0x0A}, FormulaCase{"1 << 10", 0, 1024},
                      FormulaCase{"~0", 0, -1}, FormulaCase{"X1 & 0xF0 >> 4", 0xAB, 0x0F & 0xAB},
                      FormulaCase{"(X1 & 0xF0) >> 4", 0xAB, 0x0A},
                      FormulaCase{"1 | 2 ^ 3 & 1", 0, 1 | (2 ^ (3 & 1))},  // & before ^ before |
                      FormulaCase{"X1 << 64", 1, 0},  // a shift past the width gives 0
                      FormulaCase{"7.9 & 3", 0, 3},   // the whole parts
                      FormulaCase{"X1 > 5", 6, 1}, FormulaCase{"X1 > 5", 5, 0},
                      FormulaCase{"X1 >= 5", 5, 1}, FormulaCase{"X1 < 5", 4, 1},
                      FormulaCase{"X1 <= 5", 6, 0}, FormulaCase{"X1 == 5", 5, 1},
                      FormulaCase{"X1 != 5", 5, 0}, FormulaCase{"!X1", 0, 1},
                      FormulaCase{"!X1", 2, 0}, FormulaCase{"X1 > 1 && X1 < 3", 2, 1},
                      FormulaCase{"X1 > 1 && X1 < 3", 3, 0}, FormulaCase{"X1 < 1 || X1 > 3", 4, 1},
                      FormulaCase{"0 || 0 && 1", 0, 0}, FormulaCase{"1 || 0 && 0", 0, 1},
                      FormulaCase{"1 + 1 == 2", 0, 1},  // + before ==
                      FormulaCase{"2 < 3 == 1", 0, 1},  // < before ==
                      FormulaCase{"(X1 > 10) * 100 + (X1 <= 10) * X1", 20, 100},
                      FormulaCase{"(X1 > 10) * 100 + (X1 <= 10) * X1", 7, 7}),
    valueCaseName);

INSTANTIATE_TEST_SUITE_P(
    Functions, FormulaValue,
    ::testing::Values(FormulaCase{"sqrt(X1)", 16, 4}, FormulaCase{"abs(X1)", -2.5, 2.5},
                      FormulaCase{"exp(0)", 0, 1}, FormulaCase{"log(exp(2))", 0, 2},
                      FormulaCase{"log10(X1)", 1000, 3}, FormulaCase{"pow(X1, 3)", 2, 8},
                      FormulaCase{"pow(2, 0.5) * pow(2, 0.5)", 0, 2.0000000000000004},
                      FormulaCase{"sin(0) + cos(0)", 0, 1}, FormulaCase{"tan(0)", 0, 0},
                      FormulaCase{"asin(1) * 2", 0, M_PI}, FormulaCase{"acos(1)", 0, 0},
                      FormulaCase{"atan(1) * 4", 0, M_PI}, FormulaCase{"sinh(0) + cosh(0)", 0, 1},
                      FormulaCase{"tanh(0)", 0, 0}, FormulaCase{"floor(-2.5)", 0, -3},
                      FormulaCase{"ceil(2.1)", 0, 3}, FormulaCase{"SQRT(X1)", 9, 3},
                      FormulaCase{"sqrt(sqrt(X1)) + 1", 16, 3}),
    valueCaseName);

TEST(Formula, keeps_its_text_and_gives_ieee_results_where_arithmetic_has_none) {
    const Formula f = Formula::compile("1 / X1");
    EXPECT_EQ(f.text(), "1 / X1");
    EXPECT_EQ(f.evaluate(0), INFINITY);
    EXPECT_TRUE(std::isnan(Formula::compile("sqrt(X1)").evaluate(-1)));
}

struct ErrorCase {
    const char* text;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) {
    return out << "\"" << c.text << "\"";
}

class FormulaRefusal : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FormulaRefusal, names_the_column) {
    try {
        Formula::compile(GetParam().text);
        FAIL() << "compiled";
    } catch (const FormulaError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaRefusal,
    ::testing::Values(
        ErrorCase{"", "column 1: the formula ends where a value is expected"},
        ErrorCase{"X1 +", "column 5: the formula ends where a value is expected"},
        ErrorCase{"X1 + * 2", "column 6: unexpected '*' where a value is expected"},
        ErrorCase{"(X1 + 1", "column 8: ')' expected"},
        ErrorCase{"X1 + 1)", "column 7: unexpected ')'"},
        ErrorCase{"X1 2", "column 4: unexpected '2'"},
        ErrorCase{"X2 * 2", "column 1: only the variable X1 is known, not X2"},
        ErrorCase{"speed * 2", "column 1: unknown name speed"},
        ErrorCase{"sysc(ref) + X1", "column 1: unknown name sysc"},
        ErrorCase{"sqrt X1", "column 6: '(' expected after sqrt"},
        ErrorCase{"sqrt(X1, 2)", "column 8: sqrt takes one argument: ')' expected"},
        ErrorCase{"pow(X1)", "column 7: pow takes 2 arguments"},
        ErrorCase{"0x", "column 1: bad hexadecimal number"},
        ErrorCase{"12abc", "column 3: unexpected 'a' after a number"},
        ErrorCase{"X1 % 2", "column 4: unexpected '%'"},
        ErrorCase{"X1 = 2", "column 4: unexpected '='"},
        ErrorCase{"((((((((((((((((((((((((((((((((((((((((((((((((((X1))))))))))))))))))))))))"
                  "))))))))))))))))))))))))))",
                  "column 49: the formula is nested too deeply"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        return test_support::caseName(info.param.text);
    });

}  // namespace
