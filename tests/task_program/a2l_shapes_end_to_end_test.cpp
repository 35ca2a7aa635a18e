// The simulator's shape region measured end to end, through an A2L file that includes the
// simulator's, which includes one more: bit masks (one through a verbal conversion), a 2 x 3 array
// laid out column by column, a half-precision float and a structure instance with an array
// component, every CSV value compared with the region's documented content
// (tools/ecu_sim/README.md, "Shape region"), and the recording replayed into the same CSV.
#include <map>
#include <set>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::Subprocess;

class A2lShapesEndToEnd : public testing_support::TaskRun {};

// Worked from the README's table: status word 0xA5C3; grid element k (in memory) -300 + 100 k,
// [i][j] being element i + 2 j; 0x4248 = (1024 + 0x248) / 1024 * 2 = 3.140625; the engine's
// speed 1234, temperatures -5, 0, 7 and load 0.75.
const std::map<std::string, std::string> kExpected = {
    {"shape_mode_text", "warm, idle"},  // the same bits through VT_MODE
    {"shape_mode", "5"},                // (0xA5C3 AND 0x0F00) >> 8
    {"shape_ready", "1"},               // (0xA5C3 AND 0x8000) >> 15
    {"shape_grid[0][0]", "-300"},       // element 0
    {"shape_grid[1][0]", "-200"},       // element 1
    {"shape_grid[0][1]", "-100"},       // element 2
    {"shape_grid[1][1]", "0"},          // element 3
    {"shape_grid[0][2]", "100"},        // element 4
    {"shape_grid[1][2]", "200"},        // element 5
    {"shape_half", "3.140625"},
    {"shape_engine.speed", "1234"},
    {"shape_engine.temperatures[0]", "-5"},
    {"shape_engine.temperatures[1]", "0"},
    {"shape_engine.temperatures[2]", "7"},
    {"shape_engine.load", "0.75"},
    {"engine_load", "0.75"},  // the same bytes under a long A2L name, named by the third word
};

// The mask comes before the conversion: 5 has a text, 0xA5C3 none.
const char* const kExtraA2l = R"(
/begin COMPU_METHOD CM_MODE "" TAB_VERB "%4.0" "" COMPU_TAB_REF VT_MODE /end COMPU_METHOD
/begin COMPU_VTAB VT_MODE "" TAB_VERB 3 0 "off" 5 "warm, idle" 15 "fault" /end COMPU_VTAB
/begin MEASUREMENT shape_mode_text "" UWORD CM_MODE 0 0 0 15 ECU_ADDRESS 0x80002000
  BIT_MASK 0x0F00
/end MEASUREMENT
)";

const std::string kLongName =
    "shape_load_under_a_name_longer_than_the_seventy_nine_characters_that_a_host_variable_may_have";

TEST_F(A2lShapesEndToEnd, every_value_of_the_shape_region_is_exact_and_replays_the_same) {
    for (const char* order : {"intel", "motorola"}) {
        SCOPED_TRACE(order);
        ASSERT_NO_FATAL_FAILURE(startSimulator({"--a2l-shapes", "--byte-order", order}));
        // top/main.a2l includes ecu_plus.a2l, the simulator's file with an include of its own
        // in its MODULE: parts/extra.a2l, a verbal conversion of the masked status bits.
        fs::create_directories(dir / "top");
        fs::create_directories(dir / "parts");
        writeFile(dir / "top" / "main.a2l",
                  "ASAP2_VERSION 1 71\n/* the simulator's file, one folder up */\n"
                  "/include \"../ecu_plus.a2l\"\n");
        std::string ecu = Subprocess::read(a2l().string());
        const size_t moduleEnd = ecu.rfind("  /end MODULE");
        ASSERT_NE(moduleEnd, std::string::npos);
        ecu.insert(moduleEnd, "    /include parts/extra.a2l\n");
        writeFile(dir / "ecu_plus.a2l", ecu);
        writeFile(dir / "parts" / "extra.a2l", kExtraA2l);
        std::string text = Subprocess::read(spec().string());
        text = text.substr(0, text.find("@A2L_FILE"));
        text += "@A2L_FILE\nmain.a2l\n@A2L_FILEPATH\n" + (dir / "top").string() +
                "/\n@LIST1\nshapes DAQ event_10ms\n"
                "shape_mode UWORD -\nshape_mode_text UWORD -\nshape_ready UWORD -\n"
                "shape_grid SWORD -\n"
                "shape_half FLOAT16_IEEE -\nshape_engine.speed UWORD -\n"
                "shape_engine.temperatures SBYTE -\n"
                "shape_engine.load FLOAT32_IEEE -\n" +
                kLongName + " FLOAT32_IEEE engine_load\n$\n";
        const fs::path shapesSpec = dir / "shapes.spc";
        writeFile(shapesSpec, text);
        const fs::path csv = dir / (std::string(order) + ".csv");
        const fs::path record = dir / (std::string(order) + "_frames.txt");
        startTask({shapesSpec.string(), "--task-name", freshTaskName(), "--display", "lines",
                   "--duration", "0.5", "--csv", csv.string(), "--record", record.string()});
        ASSERT_EQ(finishTask(), 0) << taskOutput();
        EXPECT_EQ(task->err().find("left out"), std::string::npos) << taskOutput();

        std::set<std::string> seen;
        for (const test_support::CsvRow& row : test_support::readValueCsv(csv.string())) {
            const auto expected = kExpected.find(row.name);
            ASSERT_NE(expected, kExpected.end()) << "line " << row.line << ": " << row.name;
            ASSERT_EQ(row.value, expected->second) << "line " << row.line << ": " << row.name;
            seen.insert(row.name);
        }
        EXPECT_EQ(seen.size(), kExpected.size()) << taskOutput();

        const fs::path again = dir / (std::string(order) + "_again.csv");
        Subprocess replay({MEASLINK_REPLAY_PATH, record.string(), "--csv", again.string()},
                          (dir / "replay.out").string(), (dir / "replay.err").string());
        ASSERT_EQ(replay.wait(milliseconds(30000)), 0) << replay.err();
        EXPECT_TRUE(Subprocess::read(again.string()) == Subprocess::read(csv.string()))
            << "the replayed CSV differs";
        sim.reset();
    }
}

}  // namespace
