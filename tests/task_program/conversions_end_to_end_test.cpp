// A run against the simulator with an A2L file that describes its memory through verbal,
// range, tabular, rational, formula and status conversions: every CSV value is the one worked by
// hand from the simulator's documented memory content at the sample's ECU time, and the replay
// of the run's recording writes the same CSV file again.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"
#include "tools/ecu_sim/signals.h"

namespace {

namespace fs = std::filesystem;
using test_support::Subprocess;

// Measurements at the addresses of the simulator's counters and ramp (tools/ecu_sim/README.md):
//   gear      counter_u8's byte   steps(t, 1 ms) mod 256     COMPU_VTAB, no default
//   band      counter_u16's word  steps(t, 1 ms) mod 65536   COMPU_VTAB_RANGE with a default
//   torque    ramp's word         steps(t, 100 us) mod 10000 TAB_INTP
//   inverse   pressure's word     steps(t, 1 ms) mod 10000   RAT_FUNC raw = (2p + 3) / (p + 1)
//   scaled    counter_u16's word                             FORM
//   status    counter_u8's byte                              LINEAR 0.5 with STATUS_STRING_REF
const char* const kConversions = R"A2L(
    /begin COMPU_METHOD CM_GEAR "" TAB_VERB "%4.0" "" COMPU_TAB_REF VT_GEAR /end COMPU_METHOD
    /begin COMPU_VTAB VT_GEAR "" TAB_VERB 3 0 "park" 1 "reverse, slow" 2 "say \"hi\""
    /end COMPU_VTAB
    /begin COMPU_METHOD CM_BAND "" TAB_VERB "%4.0" "" COMPU_TAB_REF VR_BAND /end COMPU_METHOD
    /begin COMPU_VTAB_RANGE VR_BAND "" 2 0 99 "low" 100 499 "middle" DEFAULT_VALUE "high"
    /end COMPU_VTAB_RANGE
    /begin COMPU_METHOD CM_TORQUE "" TAB_INTP "%7.2" "Nm" COMPU_TAB_REF T_TORQUE
    /end COMPU_METHOD
    /begin COMPU_TAB T_TORQUE "" TAB_INTP 3 0 0 5000 50 10000 200 /end COMPU_TAB
    /begin COMPU_METHOD CM_INVERSE "" RAT_FUNC "%8.4" "" COEFFS 0 2 3 0 1 1 /end COMPU_METHOD
    /begin COMPU_METHOD CM_SCALED "" FORM "%8.1" "V"
      /begin FORMULA "X1 * 3 / 2 + (X1 & 1)" /end FORMULA
    /end COMPU_METHOD
    /begin COMPU_METHOD CM_STATUS "" LINEAR "%5.1" "bar" COEFFS_LINEAR 0.5 0
      STATUS_STRING_REF VT_STATUS
    /end COMPU_METHOD
    /begin COMPU_VTAB VT_STATUS "" TAB_VERB 1 255 "sensor fault" /end COMPU_VTAB
    /begin MEASUREMENT gear "" UBYTE CM_GEAR 0 0 0 255 ECU_ADDRESS 0x80000000 /end MEASUREMENT
    /begin MEASUREMENT band "" UWORD CM_BAND 0 0 0 65535 ECU_ADDRESS 0x80000002 /end MEASUREMENT
    /begin MEASUREMENT torque "" UWORD CM_TORQUE 0 0 0 200 ECU_ADDRESS 0x80000010
    /end MEASUREMENT
    /begin MEASUREMENT inverse "" UWORD CM_INVERSE 0 0 -10 10 ECU_ADDRESS 0x80000014
    /end MEASUREMENT
    /begin MEASUREMENT scaled "" UWORD CM_SCALED 0 0 0 100000 ECU_ADDRESS 0x80000002
    /end MEASUREMENT
    /begin MEASUREMENT status "" UBYTE CM_STATUS 0 0 0 127.5 ECU_ADDRESS 0x80000000
    /end MEASUREMENT
)A2L";

// As the CSV writes a number: a whole one as an integer, any other as its shortest text.
std::string number(double value) {
    if (std::isfinite(value) && std::trunc(value) == value) {
        return std::to_string(static_cast<long long>(value));
    }
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::string whole(uint64_t value) { return std::to_string(value); }

// The CSV value of each measurement at ECU time t, worked from the simulator's memory content
// and the conversions above.
std::map<std::string, std::string> expectedAt(uint64_t t) {
    const uint64_t ms = ecusim::steps(t, 1000000);
    const uint64_t u8 = ms % 256;
    const uint64_t u16 = ms % 65536;
    const uint64_t ramp = ecusim::steps(t, 100000) % 10000;
    const uint64_t pressure = ms % 10000;
    std::map<std::string, std::string> v;
    v["gear"] = u8 == 0 ? "park" : u8 == 1 ? "reverse, slow" : u8 == 2 ? "say \"hi\"" : whole(u8);
    v["band"] = u16 <= 99 ? "low" : u16 <= 499 ? "middle" : "high";
    const auto r = static_cast<double>(ramp);
    v["torque"] = number(ramp <= 5000 ? r * 50 / 5000 : 50 + (r - 5000) * 150 / 5000);
    // raw = (2p + 3) / (p + 1) gives p = (raw - 3) / (2 - raw); none at raw 2.
    const auto p = static_cast<double>(pressure);
    v["inverse"] = pressure == 2 ? "nan" : number((p - 3) / (2 - p));
    v["scaled"] = number(static_cast<double>(u16) * 3 / 2 + static_cast<double>(u16 & 1));
    v["status"] = u8 == 255 ? "sensor fault" : number(0.5 * static_cast<double>(u8));
    v["counter_u64"] = whole(t);
    return v;
}

class ConversionsEndToEnd : public testing_support::TaskRun {};

TEST_F(ConversionsEndToEnd, every_csv_value_is_exact_and_the_replay_writes_the_same_file) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    // The simulator's own A2L with the conversions added, and a spec file of one 1 ms list that
    // carries the ECU time beside them.
    std::string a2lText = Subprocess::read(a2l().string());
    const size_t end = a2lText.find("  /end MODULE");
    ASSERT_NE(end, std::string::npos);
    a2lText.insert(end, kConversions);
    writeFile(dir / "conv.a2l", a2lText);
    const std::string simSpec = Subprocess::read(spec().string());
    const size_t server = simSpec.find("@XCP_SERVER\n");
    ASSERT_NE(server, std::string::npos);
    const std::string serverLine =
        simSpec.substr(server, simSpec.find('\n', server + 12) + 1 - server);
    const fs::path convSpec = dir / "conv.spc";
    writeFile(convSpec, "@REG_NAME\nxcpdaq\n" + serverLine +
                            "@A2L_FILE\nconv.a2l\n@A2L_FILEPATH\n" + dir.string() +
                            "/\n@LIST1\nconv DAQ event_1ms\n" +
                            "counter_u64 A_UINT64 -\ngear UBYTE -\nband UWORD -\n"
                            "torque UWORD -\ninverse UWORD -\nscaled UWORD -\nstatus UBYTE -\n$\n");

    const fs::path csv = dir / "values.csv";
    const fs::path record = dir / "frames.txt";
    startTask({convSpec.string(), "--task-name", freshTaskName(), "--display", "lines",
               "--duration", "1.2", "--csv", csv.string(), "--record", record.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_EQ(task->err().find("raw value is used"), std::string::npos) << taskOutput();

    // One sample of the list: the rows of one sample time, counter_u64 among them.
    const std::vector<test_support::CsvRow> rows = test_support::readValueCsv(csv.string());
    std::map<int64_t, std::map<std::string, std::string>> samples;
    for (const test_support::CsvRow& row : rows) {
        ASSERT_EQ(row.daq, 0) << row.line;
        samples[row.timeNs][row.name] = row.value;
        const std::string unit = row.name == "torque"   ? "Nm"
                                 : row.name == "scaled" ? "V"
                                 : row.name == "status" ? "bar"
                                                        : "";
        EXPECT_EQ(row.unit, unit) << row.line;
    }
    ASSERT_GT(samples.size(), 500u);
    size_t checked = 0;
    size_t texts = 0;
    size_t mismatches = 0;
    for (const auto& [timeNs, values] : samples) {
        ASSERT_EQ(values.size(), 7u) << "sample at " << timeNs;
        const uint64_t t = std::stoull(values.at("counter_u64"));
        const std::map<std::string, std::string> expected = expectedAt(t);
        for (const auto& [name, value] : values) {
            if (value != expected.at(name) && mismatches++ < 5) {
                ADD_FAILURE() << name << " at ECU time " << t << ": " << value << ", expected "
                              << expected.at(name);
            }
            if (name == "gear" && !value.empty() && !std::isdigit(value[0])) ++texts;
            ++checked;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(checked, 3500u);
    EXPECT_GT(texts, 0u);  // "park" and the others came by at least once

    // The recording's measurement list carries the conversions: its replay gives the same file.
    const fs::path again = dir / "again.csv";
    Subprocess replay({MEASLINK_REPLAY_PATH, record.string(), "--csv", again.string()},
                      (dir / "replay.out").string(), (dir / "replay.err").string());
    ASSERT_EQ(replay.wait(milliseconds(30000)), 0) << replay.err();
    EXPECT_TRUE(Subprocess::read(again.string()) == Subprocess::read(csv.string()))
        << "the replayed CSV differs";
}

}  // namespace
