// The formula of a FORM conversion (COMPU_METHOD ... FORM with /begin FORMULA "..."), compiled
// once into a small stack program and then evaluated for every raw value.
//
// The language, as A2L files write it: the raw value X1 (also X, in either case); numbers in
// decimal (1, 2.5, .5, 1e-3) or hexadecimal (0x1F); parentheses; the operators, from the loosest
// binding to the tightest, || && | ^ & == != < <= > >= << >> + - * / and the unary - + ! ~, with
// the precedence and left-to-right grouping of C. ^ is the bitwise exclusive or, as in C; the
// bitwise and shift operators work on the operands' whole parts as 64-bit integers; comparisons
// and the logical operators give 1 or 0. Functions: abs acos asin atan ceil cos cosh exp floor
// log (natural) log10 sin sinh sqrt tan tanh of one argument, and pow(x, y).
//
// Anything else (another variable, a system constant, a stray character) is refused with the
// column where it stands.
#ifndef XCP_MASTER_FORMULA_H
#define XCP_MASTER_FORMULA_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xcptask {

class FormulaError : public std::runtime_error {
public:
    // what() reads "column <column>: <message>".
    FormulaError(size_t column, const std::string& message);
    size_t column() const { return column_; }

private:
    size_t column_;
};

class Formula {
public:
    // Throws FormulaError for a text that is not a formula of the language above.
    static Formula compile(std::string_view text);

    // Never throws and never allocates: the program's stack is bounded when it is compiled.
    double evaluate(double x1) const noexcept;

    const std::string& text() const { return text_; }

    // The deepest stack a program may need; a formula that needs more is refused.
    static constexpr size_t kMaxStack = 64;

    enum class Code : uint8_t {
        Number,
        X1,
        Negate,
        Not,
        BitNot,
        Add,
        Subtract,
        Multiply,
        Divide,
        ShiftLeft,
        ShiftRight,
        BitAnd,
        BitOr,
        BitXor,
        And,
        Or,
        Equal,
        NotEqual,
        Less,
        LessEqual,
        Greater,
        GreaterEqual,
        Pow,
        Abs,
        Acos,
        Asin,
        Atan,
        Ceil,
        Cos,
        Cosh,
        Exp,
        Floor,
        Log,
        Log10,
        Sin,
        Sinh,
        Sqrt,
        Tan,
        Tanh,
    };
    struct Step {
        Code code;
        double number;  // for Code::Number
    };

private:
    std::string text_;
    std::vector<Step> program_;
};

}  // namespace xcptask

#endif
