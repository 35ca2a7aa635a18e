// The CSV as a script reads it: every value of an integer-typed measurement parses with an
// integer parser, whole and exact, and each line names its unit.
#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"
#include "tools/ecu_sim/signals.h"

namespace {

using test_support::parseWhole;

class CsvOutput : public testing_support::TaskRun {};

TEST_F(CsvOutput, integer_measurements_parse_as_integers_and_every_line_gives_its_unit) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    const auto csv = dir / "values.csv";
    startMeasuring({"--duration", "1.5", "--csv", csv.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();

    // The reader checks the header, five fields a line and whole numbers for time_ns and daq.
    const std::vector<test_support::CsvRow> rows = test_support::readValueCsv(csv.string());
    size_t integers = 0;
    size_t large = 0;  // counter_u32 values of 1000000 and more, once written as 1e+06
    for (const test_support::CsvRow& row : rows) {
        const std::string line = std::to_string(row.line) + ": " + row.name + "," + row.value;
        const ecusim::SignalInfo* signal = ecusim::findSignal(row.name);
        ASSERT_NE(signal, nullptr) << line;
        EXPECT_EQ(row.unit, signal->id == ecusim::SignalId::Pressure ? "kPa" : "") << line;
        const bool floating = signal->type == ecusim::A2lType::FLOAT32_IEEE ||
                              signal->type == ecusim::A2lType::FLOAT64_IEEE;
        if (floating || signal->conversion != ecusim::CONVERSION_IDENTICAL) {
            double value = 0;
            EXPECT_TRUE(parseWhole(row.value, value)) << line;
            continue;
        }
        if (signal->type == ecusim::A2lType::A_UINT64) {
            uint64_t value = 0;
            EXPECT_TRUE(parseWhole(row.value, value)) << line;
        } else {
            int64_t value = 0;
            EXPECT_TRUE(parseWhole(row.value, value)) << line;
            if (signal->id == ecusim::SignalId::CounterU32 && value >= 1000000) ++large;
        }
        ++integers;
    }
    EXPECT_GT(integers, 1000u);
    EXPECT_GT(large, 0u);
}

}  // namespace
