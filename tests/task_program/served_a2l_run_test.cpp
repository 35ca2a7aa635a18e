// ecu_sim --serve-a2l measured end to end by xcp_task: a hand-written A2L file of several types
// in both byte orders on two of its own events, and every CSV value worked by hand from the
// rule of tools/ecu_sim/README.md: with n the ECU's milliseconds at the sample and A the
// element's address, an integer of N bytes holds (A + n) mod 2^(8N), FLOAT32 (A mod 65536) +
// (n mod 2^20) / 4, FLOAT64 (A mod 65536) + n / 4.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const char* const kServed = R"(ASAP2_VERSION 1 71
/begin PROJECT SERVED ""
  /begin MODULE SERVED ""
    /begin MOD_COMMON "" BYTE_ORDER MSB_FIRST /end MOD_COMMON
    /begin IF_DATA XCP
      /begin DAQ DYNAMIC 4 2 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE
        /begin EVENT "every 10 ms" "e10" 0 DAQ 0xFF 10 6 0 /end EVENT
        /begin EVENT "every 100 ms" "e100" 1 DAQ 0xFF 100 6 0 /end EVENT
      /end DAQ
    /end IF_DATA
    /begin COMPU_METHOD CM_HALF "" LINEAR "%.1f" "V" COEFFS_LINEAR 0.5 -10 /end COMPU_METHOD
    /begin MEASUREMENT clock_ms "" ULONG NO_COMPU_METHOD 0 0 0 4294967295 ECU_ADDRESS 0x1000
    /end MEASUREMENT
    /begin MEASUREMENT u8 "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10F0 /end MEASUREMENT
    /begin MEASUREMENT s8 "" SBYTE NO_COMPU_METHOD 0 0 -128 127 ECU_ADDRESS 0x10F1
    /end MEASUREMENT
    /begin MEASUREMENT be16 "" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x2000
    /end MEASUREMENT
    /begin MEASUREMENT le16 "" UWORD CM_HALF 0 0 -10 40000 ECU_ADDRESS 0x2002 BYTE_ORDER MSB_LAST
    /end MEASUREMENT
    /begin MEASUREMENT le32s "" SLONG NO_COMPU_METHOD 0 0 -2147483648 2147483647
      ECU_ADDRESS 0xFFFFFF00 BYTE_ORDER MSB_LAST /end MEASUREMENT
    /begin MEASUREMENT be_f32 "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -1e9 1e9 ECU_ADDRESS 0x3004
    /end MEASUREMENT
    /begin MEASUREMENT le_f64 "" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -1e12 1e12 ECU_ADDRESS 0x3010
      BYTE_ORDER MSB_LAST /end MEASUREMENT
    /begin MEASUREMENT ext_u64 "" A_UINT64 NO_COMPU_METHOD 0 0 0 1e19 ECU_ADDRESS 0x4000
      ECU_ADDRESS_EXTENSION 1 /end MEASUREMENT
    /begin MEASUREMENT be16s "" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0xFFF0
    /end MEASUREMENT
  /end MODULE
/end PROJECT
)";

// A multiple of 1/4 as the CSV writes it: whole numbers without a point, else the shortest
// decimal (x.25, x.5, x.75).
std::string quarterText(double v) {
    if (v == std::floor(v)) return std::to_string(static_cast<long long>(v));
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    return s;
}

class ServedRun : public TaskRun {
protected:
    // The simulator serving kServed as its A2L file; `port` is its port.
    void startServingSimulator() {
        writeFile(dir / "served.a2l", kServed);
        sim = std::make_unique<Subprocess>(
            std::vector<std::string>{ECU_SIM_PATH, "--port", "0", "--serve-a2l",
                                     (dir / "served.a2l").string(), "--duration", "60"},
            (dir / "sim.out").string(), (dir / "sim.err").string());
        std::string failure;
        port = test_support::waitForListeningPort(*sim, std::chrono::seconds(20), failure);
        ASSERT_NE(port, 0) << failure;
    }
};

TEST_F(ServedRun, every_value_of_a_served_a2l_is_the_readmes_rule) {
    startServingSimulator();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path specPath = dir / "served.spc";
    writeFile(specPath, "@REG_NAME\nserved\n@XCP_SERVER\n127.0.0.1:" + std::to_string(port) +
                            "\n@A2L_FILE\nserved.a2l\n@A2L_FILEPATH\n./\n"
                            "@LIST1\nfast DAQ e10\nclock_ms ULONG -\nu8 UBYTE -\ns8 SBYTE -\n"
                            "be16 UWORD -\nle16 UWORD -\nle32s SLONG -\n$\n"
                            "@LIST2\nslow DAQ e100\nclock_ms ULONG -\nbe_f32 FLOAT32_IEEE -\n"
                            "le_f64 FLOAT64_IEEE -\next_u64 A_UINT64 -\nbe16s SWORD -\n$\n");
    const fs::path csv = dir / "served.csv";
    startTask({specPath.string(), "--task-name", freshTaskName(), "--duration", "0.6", "--display",
               "none", "--csv", csv.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    // clock_ms is measured by list 0 only (the second list's is left out as measured twice).
    EXPECT_NE(task->err().find("clock_ms is left out: list 0 already measures it"),
              std::string::npos)
        << taskOutput();

    // Each sample's rows share their time; its n is clock_ms less 0x1000 (list 0), and list 1,
    // which has no clock of its own, takes n from ext_u64 less 0x4000.
    std::map<std::pair<int, int64_t>, std::map<std::string, test_support::CsvRow>> samples;
    for (const test_support::CsvRow& row : test_support::readValueCsv(csv.string())) {
        samples[{row.daq, row.timeNs}][row.name] = row;
    }
    size_t checked[2] = {0, 0};
    for (const auto& [key, rows] : samples) {
        const int daq = key.first;
        const auto& anchor = rows.at(daq == 0 ? "clock_ms" : "ext_u64");
        const uint64_t n = std::stoull(anchor.value) - (daq == 0 ? 0x1000 : 0x4000);
        // The events' own cycles: every sample falls on a multiple of 10 or 100 ms.
        EXPECT_EQ(n % (daq == 0 ? 10 : 100), 0u) << "list " << daq << " n " << n;
        std::map<std::string, std::string> expected;
        if (daq == 0) {
            expected = {
                {"u8", std::to_string((0xF0 + n) % 256)},
                {"s8", std::to_string(static_cast<int8_t>((0xF1 + n) % 256))},
                {"be16", std::to_string((0x2000 + n) % 65536)},
                // LINEAR 0.5 x - 10
                {"le16", quarterText(0.5 * static_cast<double>((0x2002 + n) % 65536) - 10)},
                {"le32s", std::to_string(static_cast<int32_t>((0xFFFFFF00u + n) % 4294967296u))},
            };
        } else {
            expected = {
                {"be_f32", quarterText(0x3004 + static_cast<double>(n % (1 << 20)) / 4)},
                {"le_f64", quarterText(0x3010 + static_cast<double>(n) / 4)},
                {"be16s", std::to_string(static_cast<int16_t>((0xFFF0 + n) % 65536))},
            };
        }
        ASSERT_EQ(rows.size(), expected.size() + 1) << "list " << daq << " n " << n;
        for (const auto& [name, value] : expected) {
            ASSERT_EQ(rows.at(name).value, value) << name << " at n " << n;
            EXPECT_EQ(rows.at(name).unit, name == "le16" ? "V" : "") << name;
        }
        ++checked[daq];
    }
    EXPECT_GE(checked[0], 30u);
    EXPECT_GE(checked[1], 3u);
}

TEST_F(ServedRun, the_served_file_is_what_a2l_from_slave_uploads) {
    startServingSimulator();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path specPath = dir / "served.spc";
    writeFile(specPath, "@REG_NAME\nserved\n@XCP_SERVER\n127.0.0.1:" + std::to_string(port) +
                            "\n@A2L_FILE\nnone.a2l\n@A2L_FILEPATH\n./\n"
                            "@LIST1\nfast DAQ e10\nu8 UBYTE -\n$\n");
    const fs::path copy = dir / "copy.a2l";
    startTask({specPath.string(), "--task-name", freshTaskName(), "--duration", "0.2", "--display",
               "none", "--a2l-from-slave", "--a2l-copy", copy.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              kServed);
}

}  // namespace
}  // namespace testing_support
