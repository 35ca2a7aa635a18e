// A FORM conversion's formula text through the compiler, and what compiles evaluated at a few
// raw values. FormulaError is the compiler's way of refusing a text; any other exception, a
// crash, a stack overflow or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xcp_master/formula.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const xcptask::Formula formula = xcptask::Formula::compile(text);
        check(formula.text() == text);
        for (double x : {0.0, 1.0, -1.0, 255.0, 1e300, -1e-300}) (void)formula.evaluate(x);
    } catch (const xcptask::FormulaError& error) {
        // The column lies within the text or just past its end.
        check(error.column() >= 1 && error.column() <= size + 1);
    }
    return 0;
}
