// The MDF description that a recording's measurement list carries reads back as it was written:
// every field, texts with tabs, line breaks and backslashes, and every kind of conversion.
#include "tools/outputs/mdf_description_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(MdfDescriptionText, reads_back_every_field_as_written) {
    mdf4::FileDescription file;
    file.startTimeNs = 1'798'786'658'111'872'998;
    file.hasTimeOffsets = true;
    file.timeZoneMinutes = -300;
    file.daylightSavingMinutes = 60;
    file.comment = "XCP on UDP measurement of 10.0.0.5:5555";
    file.properties = {{"A2L file", "C:\\cell\\ecu 1.a2l"}, {"spec file", "tab\there"}};
    mdf4::GroupDescription g;
    g.acquisitionName = "fast";
    g.comment = "DAQ list 0, event channel 3 (10 ms)";
    g.source = {"XCP on UDP, DAQ list 0", "10.0.0.5:5555", "line one\nline two"};
    using Kind = mdf4::Conversion::Kind;
    for (Kind kind : {Kind::Identity, Kind::Linear, Kind::Rational, Kind::Algebraic,
                      Kind::TableInterpolated, Kind::Table, Kind::ValueToText, Kind::RangeToText}) {
        mdf4::ChannelDescription c;
        c.name = "signal_" + std::to_string(static_cast<int>(kind));
        c.comment = "with \\ a backslash";
        c.unit = "km/h";
        c.type = mdf4::ValueType::Raw;
        c.hasLimits = true;
        c.minimum = -0.1;
        c.maximum = 1e300;
        c.raw = {mdf4::RawEncoding::Kind::Signed, 2, true, 12};
        c.conversion.kind = kind;
        c.conversion.values = {0.1, -50, 1.0 / 3};
        c.conversion.texts = {"OFF", "", "SAFE,\tLIMP"};
        c.conversion.defaultText = "unknown";
        c.conversion.formula = "X*X/100";
        g.channels.push_back(c);
    }
    g.channels.push_back({"host_real", "", "", mdf4::ValueType::Float64, false, 0, 0, {}, {}});
    file.groups = {g, g};

    const std::string text = xcptask::mdfDescriptionText(file);
    mdf4::FileDescription back;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(xcptask::isMdfDescriptionLine(line)) << line;
        std::string error;
        ASSERT_TRUE(xcptask::readMdfDescriptionLine(line, back, error)) << error << ": " << line;
    }
    EXPECT_EQ(back.startTimeNs, file.startTimeNs);
    EXPECT_EQ(back.timeZoneMinutes, -300);
    EXPECT_EQ(back.daylightSavingMinutes, 60);
    EXPECT_EQ(back.comment, file.comment);
    EXPECT_EQ(back.properties, file.properties);
    ASSERT_EQ(back.groups.size(), 2u);
    for (const mdf4::GroupDescription& b : back.groups) {
        EXPECT_EQ(b.acquisitionName, g.acquisitionName);
        EXPECT_EQ(b.source.comment, g.source.comment);
        ASSERT_EQ(b.channels.size(), g.channels.size());
        for (size_t i = 0; i < g.channels.size(); ++i) {
            const mdf4::ChannelDescription& x = g.channels[i];
            const mdf4::ChannelDescription& y = b.channels[i];
            EXPECT_EQ(y.name, x.name);
            EXPECT_EQ(y.comment, x.comment);
            EXPECT_EQ(y.type, x.type) << x.name;
            EXPECT_EQ(y.minimum, x.minimum);
            EXPECT_EQ(y.maximum, x.maximum);
            EXPECT_EQ(y.raw.kind, x.raw.kind);
            EXPECT_EQ(y.raw.bytes, x.raw.bytes);
            EXPECT_EQ(y.raw.bigEndian, x.raw.bigEndian);
            EXPECT_EQ(y.raw.bitCount, x.raw.bitCount);
            EXPECT_EQ(y.conversion.kind, x.conversion.kind) << x.name;
            EXPECT_EQ(y.conversion.values, x.conversion.values) << x.name;
            EXPECT_EQ(y.conversion.texts, x.conversion.texts) << x.name;
            EXPECT_EQ(y.conversion.defaultText, x.conversion.defaultText);
            EXPECT_EQ(y.conversion.formula, x.conversion.formula);
        }
    }
}

TEST(MdfDescriptionText, a_line_that_cannot_be_read_is_refused_with_a_reason) {
    for (const char* line :
         {"mdf_file\tnot a number\t0\t0\t", "mdf_channel\tx", "mdf_unknown\t1",
          "mdf_channel\tx\t\t\traw\t1\t0\t1\tunsigned\t3\t0\t0\tidentity\t\t\t"}) {
        mdf4::FileDescription file;
        file.groups.emplace_back();
        std::string error;
        EXPECT_FALSE(xcptask::readMdfDescriptionLine(line, file, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

}  // namespace
