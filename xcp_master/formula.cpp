#include "xcp_master/formula.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace xcptask {
namespace {

using Code = Formula::Code;
using Step = Formula::Step;

// Deeper nesting is refused rather than recursed into: a hostile file must not exhaust the stack.
constexpr int kMaxNesting = 48;

struct FunctionName {
    std::string_view name;
    Code code;
    int arguments;
};

constexpr std::array<FunctionName, 17> kFunctions{{
    {"abs", Code::Abs, 1},
    {"acos", Code::Acos, 1},
    {"asin", Code::Asin, 1},
    {"atan", Code::Atan, 1},
    {"ceil", Code::Ceil, 1},
    {"cos", Code::Cos, 1},
    {"cosh", Code::Cosh, 1},
    {"exp", Code::Exp, 1},
    {"floor", Code::Floor, 1},
    {"log", Code::Log, 1},
    {"log10", Code::Log10, 1},
    {"pow", Code::Pow, 2},
    {"sin", Code::Sin, 1},
    {"sinh", Code::Sinh, 1},
    {"sqrt", Code::Sqrt, 1},
    {"tan", Code::Tan, 1},
    {"tanh", Code::Tanh, 1},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Recursive descent over the text, one function per precedence level, each appending the
// postfix steps of what it read.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::vector<Step> parse() {
        expression();
        skipBlanks();
        if (pos_ < text_.size()) fail("unexpected '" + std::string(1, text_[pos_]) + "'");
        return std::move(program_);
    }

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw FormulaError(pos_ + 1, message);
    }

    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n')) {
            ++pos_;
        }
    }

    // Takes `op` when the text continues with it and not with `unless` right after it (so that
    // "<" does not take the first character of "<=" or "<<").
    bool accept(std::string_view op, std::string_view unless = {}) {
        skipBlanks();
        if (text_.substr(pos_, op.size()) != op) return false;
        if (pos_ + op.size() < text_.size() &&
            unless.find(text_[pos_ + op.size()]) != std::string_view::npos) {
            return false;
        }
        pos_ += op.size();
        return true;
    }

    void emit(Code code, double number = 0.0) { program_.push_back({code, number}); }

    void expression() { logicalOr(); }

    void logicalOr() {
        logicalAnd();
        while (accept("||")) {
            logicalAnd();
            emit(Code::Or);
        }
    }

    void logicalAnd() {
        bitOr();
        while (accept("&&")) {
            bitOr();
            emit(Code::And);
        }
    }

    void bitOr() {
        bitXor();
        while (accept("|", "|")) {
            bitXor();
            emit(Code::BitOr);
        }
    }

    void bitXor() {
        bitAnd();
        while (accept("^")) {
            bitAnd();
            emit(Code::BitXor);
        }
    }

    void bitAnd() {
        equality();
        while (accept("&", "&")) {
            equality();
            emit(Code::BitAnd);
        }
    }

    void equality() {
        relational();
        for (;;) {
            if (accept("==")) {
                relational();
                emit(Code::Equal);
            } else if (accept("!=")) {
                relational();
                emit(Code::NotEqual);
            } else {
                return;
            }
        }
    }

    void relational() {
        shift();
        for (;;) {
            Code code{};
            if (accept("<=")) {
                code = Code::LessEqual;
            } else if (accept(">=")) {
                code = Code::GreaterEqual;
            } else if (accept("<", "<")) {
                code = Code::Less;
            } else if (accept(">", ">")) {
                code = Code::Greater;
            } else {
                return;
            }
            shift();
            emit(code);
        }
    }

    void shift() {
        additive();
        for (;;) {
            if (accept("<<")) {
                additive();
                emit(Code::ShiftLeft);
            } else if (accept(">>")) {
                additive();
                emit(Code::ShiftRight);
            } else {
                return;
            }
        }
    }

    void additive() {
        term();
        for (;;) {
            if (accept("+")) {
                term();
                emit(Code::Add);
            } else if (accept("-")) {
                term();
                emit(Code::Subtract);
            } else {
                return;
            }
        }
    }

    void term() {
        unary();
        for (;;) {
            if (accept("*")) {
                unary();
                emit(Code::Multiply);
            } else if (accept("/")) {
                unary();
                emit(Code::Divide);
            } else {
                return;
            }
        }
    }

    struct Nesting {
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.nesting_ > kMaxNesting) parser.fail("the formula is nested too deeply");
        }
        ~Nesting() { --parser.nesting_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        Parser& parser;
    };

    void unary() {
        const Nesting nesting(*this);
        if (accept("-")) {
            unary();
            emit(Code::Negate);
        } else if (accept("+")) {
            unary();
        } else if (accept("!", "=")) {
            unary();
            emit(Code::Not);
        } else if (accept("~")) {
            unary();
            emit(Code::BitNot);
        } else {
            primary();
        }
    }

    void primary() {
        skipBlanks();
        if (pos_ >= text_.size()) fail("the formula ends where a value is expected");
        const char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            expression();
            if (!accept(")")) fail("')' expected");
            return;
        }
        if (isDigit(c) || c == '.') {
            number();
            return;
        }
        if (isLetter(c)) {
            name();
            return;
        }
        fail("unexpected '" + std::string(1, c) + "' where a value is expected");
    }

    void number() {
        const size_t start = pos_;
        double value = 0.0;
        if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
            pos_ += 2;
            uint64_t u = 0;
            const char* first = text_.data() + pos_;
            const char* last = text_.data() + text_.size();
            const auto [end, ec] = std::from_chars(first, last, u, 16);
            if (ec != std::errc() || end == first) {
                pos_ = start;
                fail("bad hexadecimal number");
            }
            pos_ += static_cast<size_t>(end - first);
            value = static_cast<double>(u);
        } else {
            const char* first = text_.data() + pos_;
            const char* last = text_.data() + text_.size();
            const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
            if (ec != std::errc()) fail("bad number");
            pos_ += static_cast<size_t>(end - first);
        }
        if (pos_ < text_.size() && (isLetter(text_[pos_]) || isDigit(text_[pos_]))) {
            fail("unexpected '" + std::string(1, text_[pos_]) + "' after a number");
        }
        emit(Code::Number, value);
    }

    void name() {
        const size_t start = pos_;
        while (pos_ < text_.size() && (isLetter(text_[pos_]) || isDigit(text_[pos_]))) ++pos_;
        const std::string word = lower(text_.substr(start, pos_ - start));
        if (word == "x1" || word == "x") {
            emit(Code::X1);
            return;
        }
        for (const FunctionName& f : kFunctions) {
            if (f.name != word) continue;
            if (!accept("(")) fail("'(' expected after " + word);
            expression();
            for (int i = 1; i < f.arguments; ++i) {
                if (!accept(","))
                    fail(word + " takes " + std::to_string(f.arguments) + " arguments");
                expression();
            }
            if (!accept(")")) {
                fail(f.arguments == 1 ? word + " takes one argument: ')' expected"
                                      : "')' expected");
            }
            emit(f.code);
            return;
        }
        pos_ = start;
        if (word.size() > 1 && word[0] == 'x' && isDigit(word[1])) {
            fail("only the variable X1 is known, not " +
                 std::string(text_.substr(start, word.size())));
        }
        fail("unknown name " + std::string(text_.substr(start, word.size())));
    }

    std::string_view text_;
    size_t pos_ = 0;
    int nesting_ = 0;
    std::vector<Step> program_;
};

int stackEffect(Code code) {
    switch (code) {
        case Code::Number:
        case Code::X1:
            return 1;
        case Code::Add:
        case Code::Subtract:
        case Code::Multiply:
        case Code::Divide:
        case Code::ShiftLeft:
        case Code::ShiftRight:
        case Code::BitAnd:
        case Code::BitOr:
        case Code::BitXor:
        case Code::And:
        case Code::Or:
        case Code::Equal:
        case Code::NotEqual:
        case Code::Less:
        case Code::LessEqual:
        case Code::Greater:
        case Code::GreaterEqual:
        case Code::Pow:
            return -1;
        default:
            return 0;
    }
}

// The whole part as a 64-bit integer; what lies outside that range (or is not a number) counts
// as 0, so that a bitwise operator never meets undefined behaviour.
int64_t whole(double v) {
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int64_t>(v);
}

double shifted(double value, double count, bool left) {
    const int64_t n = whole(count);
    if (n < 0 || n > 63) return 0.0;
    const auto bits = static_cast<uint64_t>(whole(value));
    const uint64_t result = left ? bits << n : bits >> n;
    return static_cast<double>(static_cast<int64_t>(result));
}

double truth(bool b) { return b ? 1.0 : 0.0; }

double unary(Code code, double a) {
    switch (code) {
        case Code::Negate:
            return -a;
        case Code::Not:
            return truth(a == 0.0);
        case Code::BitNot:
            return static_cast<double>(~whole(a));
        case Code::Abs:
            return std::fabs(a);
        case Code::Acos:
            return std::acos(a);
        case Code::Asin:
            return std::asin(a);
        case Code::Atan:
            return std::atan(a);
        case Code::Ceil:
            return std::ceil(a);
        case Code::Cos:
            return std::cos(a);
        case Code::Cosh:
            return std::cosh(a);
        case Code::Exp:
            return std::exp(a);
        case Code::Floor:
            return std::floor(a);
        case Code::Log:
            return std::log(a);
        case Code::Log10:
            return std::log10(a);
        case Code::Sin:
            return std::sin(a);
        case Code::Sinh:
            return std::sinh(a);
        case Code::Sqrt:
            return std::sqrt(a);
        case Code::Tan:
            return std::tan(a);
        case Code::Tanh:
            return std::tanh(a);
        default:
            return a;
    }
}

double binary(Code code, double a, double b) {
    switch (code) {
        case Code::Add:
            return a + b;
        case Code::Subtract:
            return a - b;
        case Code::Multiply:
            return a * b;
        case Code::Divide:
            return a / b;
        case Code::Pow:
            return std::pow(a, b);
        case Code::ShiftLeft:
            return shifted(a, b, true);
        case Code::ShiftRight:
            return shifted(a, b, false);
        case Code::BitAnd:
            return static_cast<double>(whole(a) & whole(b));
        case Code::BitOr:
            return static_cast<double>(whole(a) | whole(b));
        case Code::BitXor:
            return static_cast<double>(whole(a) ^ whole(b));
        case Code::And:
            return truth(a != 0.0 && b != 0.0);
        case Code::Or:
            return truth(a != 0.0 || b != 0.0);
        case Code::Equal:
            return truth(a == b);
        case Code::NotEqual:
            return truth(a != b);
        case Code::Less:
            return truth(a < b);
        case Code::LessEqual:
            return truth(a <= b);
        case Code::Greater:
            return truth(a > b);
        case Code::GreaterEqual:
            return truth(a >= b);
        default:
            return a;
    }
}

}  // namespace

FormulaError::FormulaError(size_t column, const std::string& message)
    : std::runtime_error("column " + std::to_string(column) + ": " + message), column_(column) {}

Formula Formula::compile(std::string_view text) {
    Formula f;
    f.text_ = std::string(text);
    f.program_ = Parser(f.text_).parse();
    int depth = 0;
    for (const Step& s : f.program_) {
        depth += stackEffect(s.code);
        if (depth > static_cast<int>(kMaxStack)) {
            throw FormulaError(1, "the formula needs too deep a stack to evaluate");
        }
    }
    return f;
}

double Formula::evaluate(double x1) const noexcept {
    // The compiled program is well formed: a value is pushed before any step takes one, and
    // the stack never grows past kMaxStack (compile() checks both).
    std::array<double, kMaxStack> stack;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    size_t top = 0;                       // the number of values on the stack
    for (const Step& s : program_) {
        if (s.code == Code::Number) {
            stack[top++] = s.number;
            continue;
        }
        if (s.code == Code::X1) {
            stack[top++] = x1;
            continue;
        }
        if (stackEffect(s.code) == 0) {
            double& a = stack[top - 1];
            a = unary(s.code, a);
            continue;
        }
        const double b = stack[--top];
        double& a = stack[top - 1];
        a = binary(s.code, a, b);
    }
    return top > 0 ? stack[top - 1] : 0.0;
}

}  // namespace xcptask
