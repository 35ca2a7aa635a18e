// The text of a measured value: integers digit for digit, reals in their shortest exact form.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

#include "tools/outputs/value_text.h"

namespace {

using xcptask::valueText;

struct ValueCase {
    const char* label;
    bool isInteger;
    int32_t integerValue;
    double realValue;
    bool wholeNumbers;
    const char* text;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class ValueText : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueText, is_written_as_expected) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(valueText(c.isInteger, c.integerValue, c.realValue, c.wholeNumbers), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueText,
    ::testing::Values(ValueCase{"integer_variable", true, -2147483647 - 1, 0, false, "-2147483648"},
                      ValueCase{"whole_million", false, 0, 1e6, true, "1000000"},
                      ValueCase{"whole_u32_maximum", false, 0, 4294967295.0, true, "4294967295"},
                      ValueCase{"whole_beyond_53_bits", false, 0, 9007199254740993.0, true,
                                "9007199254740992"},
                      ValueCase{"whole_negative_64_bit", false, 0, -9223372036854775808.0, true,
                                "-9223372036854775808"},
                      ValueCase{"whole_beyond_u64_in_its_shortest_form", false, 0,
                                18446744073709551616.0, true, "18446744073709551616"},
                      ValueCase{"whole_with_a_clamped_fraction", false, 0, 949.9, true, "949.9"},
                      ValueCase{"real_tenth", false, 0, 0.1, false, "0.1"},
                      ValueCase{"real_million", false, 0, 1e6, false, "1e+06"},
                      ValueCase{"real_not_a_number", false, 0,
                                std::numeric_limits<double>::quiet_NaN(), true, "nan"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

// Every real reads back as the same double.
TEST(ValueTextRoundTrip, reals_read_back_exactly) {
    for (double v :
         {100 * std::sin(0.3), 1.0 / 3.0, -249.99999999999997, 5e-324, 1.7976931348623157e308}) {
        const std::string text = valueText(false, 0, v, false);
        double back = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ec, std::errc()) << text;
        EXPECT_EQ(back, v) << text;
    }
}

}  // namespace
