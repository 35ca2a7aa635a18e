// xcp_task --check (the plan told without a slave) and --strict (a run that would leave out
// something named ends before it measures), on the simulator's A2L file and on hand-written ones.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

class PlanCheck : public TaskRun {
protected:
    // The simulator's figure of commands received, once it has been stopped.
    long simulatorCommands() {
        sim->signal(SIGTERM);
        EXPECT_TRUE(sim->wait(milliseconds(20000)).has_value());
        const std::string out = sim->out();
        const size_t at = out.find("commands: ");
        return at == std::string::npos ? -1 : std::stol(out.substr(at + 10));
    }
};

TEST_F(PlanCheck, the_simulators_files_check_clean_without_a_word_to_the_slave) {
    startSimulator({});
    startTask({spec().string(), "--check"});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    const std::string out = task->out();
    const std::string a2lPath = a2l().string();
    for (const std::string& line : std::vector<std::string>{
             "plan of " + spec().string() + " with " + a2lPath + " (checked without a slave)\n",
             "MAX_DTO 1468 from PROTOCOL_LAYER (" + a2lPath + ":20)\n",
             "list 0 (fast): trigger event_1ms, event channel 0 (event_1ms), every 1 ms\n",
             "  name         type      conversion                unit  address\n",
             "  counter_u8   UBYTE     IDENTICAL (CM_IDENTICAL)  -     0x80000000\n",
             "  counter_u64  A_UINT64  IDENTICAL (CM_IDENTICAL)  -     0x80000008\n",
             "  ODT 0: 4 entries, 15 bytes: counter_u8 counter_u16 counter_u32 counter_u64\n",
             "list 2 (slow): trigger event_100ms, event channel 2 (event_100ms), every 100 ms\n",
             "  pressure     UWORD  LINEAR (CM_PRESSURE)      kPa   0x80000014\n",
             "\n9 signals in 3 lists measurable; 0 left out\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << taskOutput();
    }
    EXPECT_EQ(out.find("left out:"), std::string::npos) << out;
    EXPECT_EQ(task->err(), "");
    EXPECT_EQ(simulatorCommands(), 0);
}

const char* const kA2l = R"(ASAP2_VERSION 1 71
/begin PROJECT P ""
  /begin MODULE M ""
    /begin IF_DATA XCP
      /begin DAQ DYNAMIC 4 2 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE
          IDENTIFICATION_FIELD_TYPE_ABSOLUTE GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 0xF8
          NO_OVERLOAD_INDICATION
        /begin TIMESTAMP_SUPPORTED 0x1 SIZE_WORD UNIT_1US /end TIMESTAMP_SUPPORTED
        /begin EVENT "tick" "tick" 0 DAQ 0xFF 5 6 0 /end EVENT
        /begin EVENT "slow" "slow" 1 DAQ 0xFF 1 9 0 /end EVENT
      /end DAQ
    /end IF_DATA
    /begin COMPU_METHOD CM_RPM "" LINEAR "%.1f" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD
    /begin MEASUREMENT speed "" UWORD CM_RPM 0 0 0 16383 ECU_ADDRESS 0x1000 /end MEASUREMENT
    /begin MEASUREMENT torque "" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -1000 1000
      ECU_ADDRESS 0x1008 ECU_ADDRESS_EXTENSION 3 PHYS_UNIT "N.m" /end MEASUREMENT
    /begin MEASUREMENT gear "" SBYTE NO_COMPU_METHOD 0 0 -1 6 ECU_ADDRESS 0x1002 /end MEASUREMENT
    /begin MEASUREMENT lonely "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT
    /begin MEASUREMENT tied "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1003
      /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 1 /end DAQ_EVENT /end IF_DATA
    /end MEASUREMENT
  /end MODULE
/end PROJECT
)";

// Port 9 (discard): nobody is asked anyway.
std::string specText(const std::string& a2lName, const std::string& lists) {
    return "@REG_NAME\ncheck\n@XCP_SERVER\n127.0.0.1:9\n@A2L_FILE\n" + a2lName +
           "\n@A2L_FILEPATH\n./\n" + lists;
}

TEST_F(PlanCheck, left_out_signals_are_told_with_file_line_and_why_and_end_with_3) {
    writeFile(dir / "car.a2l", kA2l);
    writeFile(dir / "car.spc", specText("car.a2l",
                                        "@LIST1\nfast DAQ tick\n"
                                        "speed UWORD -\n"
                                        "missing UWORD -\n"
                                        "gear SBYTE\n"
                                        "torque FLOAT64_IEEE -\n"
                                        "tied UBYTE -\n"
                                        "lonely UBYTE -\n"
                                        "$\n"));
    const std::string specPath = (dir / "car.spc").string();
    const std::string a2lPath = (dir / "car.a2l").string();
    startTask({specPath, "--check"});
    EXPECT_EQ(finishTask(), 3) << taskOutput();
    EXPECT_EQ(task->out(),
              "plan of " + specPath + " with " + a2lPath +
                  " (checked without a slave)\n"
                  "no MAX_DTO (neither the A2L file's IF_DATA XCP nor --max-dto gives one): the "
                  "ODT layout is not shown\n"
                  "\n"
                  "list 0 (fast): trigger tick, event channel 0 (tick), every 5 ms\n"
                  "  name    type          conversion       unit  address\n"
                  "  speed   UWORD         LINEAR (CM_RPM)  rpm   0x00001000\n"
                  "  torque  FLOAT64_IEEE  IDENTICAL        N.m   0x00001008 extension 3\n"
                  "\n"
                  "left out:\n"
                  "  " +
                  specPath +
                  ":13: the variable line \"gear SBYTE\" has 2 words; a variable "
                  "line needs three (its name, its A2L type, and - or the host variable's name): "
                  "it is not measured\n"
                  "  " +
                  specPath +
                  ":12: list 0 (fast): missing is left out: no MEASUREMENT of "
                  "that name in " +
                  a2lPath +
                  "\n"
                  "  " +
                  specPath +
                  ":15: list 0 (fast): tied is left out: the A2L file lets only "
                  "slow (channel 1) sample it (FIXED_EVENT_LIST), not the list's trigger tick "
                  "(channel 0)\n"
                  "  " +
                  specPath +
                  ":16: list 0 (fast): lonely is left out: it has no "
                  "ECU_ADDRESS\n"
                  "\n"
                  "2 signals in 1 list measurable; 4 left out\n")
        << taskOutput();
    EXPECT_EQ(task->err(), "xcp_task: 4 things named are left out of the measurement\n");
}

TEST_F(PlanCheck, max_dto_lays_out_the_odts_by_the_a2l_files_daq_layout) {
    writeFile(dir / "car.a2l", kA2l);
    writeFile(dir / "car.spc", specText("car.a2l",
                                        "@LIST1\nfast DAQ tick\nspeed UWORD -\ntorque "
                                        "FLOAT64_IEEE -\ngear SBYTE -\n$\n"));
    // An absolute PID (1 byte) and a 2-byte timestamp: ODT 0 holds 12 - 1 - 2 = 9 bytes of
    // entries, ODT 1 11: speed and gear would fit ODT 0, but the order is kept.
    startTask({(dir / "car.spc").string(), "--check", "--max-dto", "12"});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    const std::string out = task->out();
    EXPECT_NE(out.find("MAX_DTO 12 from --max-dto\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ODT 0: 1 entries, 2 bytes: speed\n"
                       "  ODT 1: 2 entries, 9 bytes: torque gear\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n3 signals in 1 list measurable; 0 left out\n"), std::string::npos) << out;
}

TEST_F(PlanCheck, a_list_that_cannot_be_laid_out_ends_the_check_with_3) {
    writeFile(dir / "car.a2l", kA2l);
    writeFile(dir / "car.spc",
              specText("car.a2l", "@LIST1\nfast DAQ tick\ntorque FLOAT64_IEEE -\n$\n"));
    startTask({(dir / "car.spc").string(), "--check", "--max-dto", "8"});
    EXPECT_EQ(finishTask(), 3) << taskOutput();
    EXPECT_NE(task->out().find("\nnotes:\n  the ODTs cannot be laid out: list 0 (fast): "),
              std::string::npos)
        << taskOutput();
}

TEST_F(PlanCheck, strict_ends_a_run_that_would_leave_out_a_signal_before_it_connects) {
    startSimulator({});
    const fs::path spec2 = dir / "more.spc";
    std::ifstream in(spec());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("counter_u16 UWORD -\n"), 0, "no_such UWORD -\n");
    writeFile(spec2, text);
    startTask({spec2.string(), "--task-name", freshTaskName(), "--strict", "--duration", "1",
               "--display", "none"});
    EXPECT_EQ(finishTask(), 3) << taskOutput();
    EXPECT_NE(task->err().find(": list 0 (fast): no_such is left out: no MEASUREMENT of that "
                               "name in "),
              std::string::npos)
        << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: --strict: 1 thing named is left out (told above); "
                               "nothing is measured\n"),
              std::string::npos)
        << taskOutput();
    // Nothing was sent to the slave.
    EXPECT_EQ(simulatorCommands(), 0);
}

// The simulator's A2L file with one more measurement, at an address the simulator does not hold.
TEST_F(PlanCheck, a_signal_the_slave_refuses_is_left_out_and_ends_a_strict_run) {
    startSimulator({});
    std::ifstream in(a2l());
    std::string a2lText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    a2lText.replace(a2lText.find("  /end MODULE"), 0,
                    "    /begin MEASUREMENT ghost \"\" UWORD NO_COMPU_METHOD 0 0 0 65535\n"
                    "      ECU_ADDRESS 0x90000000\n"
                    "    /end MEASUREMENT\n");
    writeFile(dir / "ghost.a2l", a2lText);
    const std::string spec2 = (dir / "ghost.spc").string();
    writeFile(spec2, "@REG_NAME\nghost\n@XCP_SERVER\n127.0.0.1:" + std::to_string(port) +
                         "\n@A2L_FILE\nghost.a2l\n@A2L_FILEPATH\n./\n@LIST1\nfast DAQ event_1ms\n"
                         "counter_u8 UBYTE -\nghost UWORD -\ncounter_u16 UWORD -\n$\n");
    const std::string csv = (dir / "ghost.csv").string();
    startTask({spec2, "--task-name", freshTaskName(), "--duration", "0.5", "--display", "none",
               "--csv", csv});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: " + spec2 +
                               ":12: list 0 (fast): ghost is left out: the slave refused "
                               "WRITE_DAQ of ghost at 0x90000000: ERR_ACCESS_DENIED (0x24)\n"),
              std::string::npos)
        << taskOutput();
    size_t u8 = 0, u16 = 0;
    for (const test_support::CsvRow& row : test_support::readValueCsv(csv)) {
        EXPECT_NE(row.name, "ghost");
        u8 += row.name == "counter_u8";
        u16 += row.name == "counter_u16";
    }
    EXPECT_GT(u8, 100u);
    EXPECT_EQ(u8, u16);

    startTask({spec2, "--task-name", freshTaskName(), "--duration", "0.5", "--display", "none",
               "--strict"});
    EXPECT_EQ(finishTask(), 3) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: the slave refused WRITE_DAQ of ghost at 0x90000000: "
                               "ERR_ACCESS_DENIED (0x24)\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(task->out().find("summary:"), std::string::npos) << taskOutput();
}

}  // namespace
}  // namespace testing_support
