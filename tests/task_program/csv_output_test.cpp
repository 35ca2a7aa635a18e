// The CSV as a script reads it: every value of an integer-typed measurement parses with an
// integer parser, whole and exact, and each line names its unit.
#include <charconv>
#include <fstream>
#include <sstream>

#include "tests/task_program/task_run_fixture.h"
#include "tools/ecu_sim/signals.h"

namespace {

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

template <typename T>
bool parsesAs(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

class CsvOutput : public testing_support::TaskRun {};

TEST_F(CsvOutput, integer_measurements_parse_as_integers_and_every_line_gives_its_unit) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    const auto csv = dir / "values.csv";
    startMeasuring({"--duration", "1.5", "--csv", csv.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();

    std::ifstream in(csv);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "time_ns,daq,name,value,unit");
    size_t integers = 0;
    size_t large = 0;  // counter_u32 values of 1000000 and more, once written as 1e+06
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fieldsOf(line);
        ASSERT_EQ(f.size(), 5u) << line;
        int64_t time = 0;
        int daq = 0;
        ASSERT_TRUE(parsesAs(f[0], time)) << line;
        ASSERT_TRUE(parsesAs(f[1], daq)) << line;
        const ecusim::SignalInfo* signal = ecusim::findSignal(f[2]);
        ASSERT_NE(signal, nullptr) << line;
        EXPECT_EQ(f[4], signal->id == ecusim::SignalId::Pressure ? "kPa" : "") << line;
        const bool floating = signal->type == ecusim::A2lType::FLOAT32_IEEE ||
                              signal->type == ecusim::A2lType::FLOAT64_IEEE;
        if (floating || signal->conversion != ecusim::CONVERSION_IDENTICAL) {
            double value = 0;
            EXPECT_TRUE(parsesAs(f[3], value)) << line;
            continue;
        }
        if (signal->type == ecusim::A2lType::A_UINT64) {
            uint64_t value = 0;
            EXPECT_TRUE(parsesAs(f[3], value)) << line;
        } else {
            int64_t value = 0;
            EXPECT_TRUE(parsesAs(f[3], value)) << line;
            if (signal->id == ecusim::SignalId::CounterU32 && value >= 1000000) ++large;
        }
        ++integers;
    }
    EXPECT_GT(integers, 1000u);
    EXPECT_GT(large, 0u);
}

}  // namespace
