// The A2L file and the measurement spec file that the simulator writes before it serves.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ecu_sim/slave_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/ecu_sim/a2l_writer.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/simulator.h"

namespace ecusim::testing {
namespace {

using test_support::readFile;
using test_support::TempDir;

struct Written {
    std::string a2l;
    std::string spec;
    uint16_t port = 0;
};

Written startAndRead(const TempDir& dir, SimulatorOptions options) {
    options.port = 0;
    options.a2lFile = dir.file("ecu.a2l");
    options.specFile = dir.file("ecu.spc");
    Simulator simulator(options);
    std::string error;
    EXPECT_TRUE(simulator.start(error)) << error;
    Written written{readFile(options.a2lFile), readFile(options.specFile), simulator.port()};
    simulator.stop();
    return written;
}

// The block structure: every /begin KEYWORD closed by /end KEYWORD in order; comments skipped.
std::vector<std::string> blockErrors(const std::string& a2l) {
    std::vector<std::string> errors;
    std::vector<std::string> open;
    std::string text = std::regex_replace(a2l, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word != "/begin" && word != "/end") continue;
        std::string keyword;
        words >> keyword;
        if (word == "/begin") {
            open.push_back(keyword);
        } else if (open.empty() || open.back() != keyword) {
            errors.push_back("/end " + keyword + " closes " +
                             (open.empty() ? "nothing" : open.back()));
        } else {
            open.pop_back();
        }
    }
    for (const std::string& keyword : open) errors.push_back(keyword + " not closed");
    return errors;
}

class A2lFile : public ::testing::TestWithParam<ByteOrder> {};

TEST_P(A2lFile, describes_the_signals_events_and_slave) {
    TempDir dir;
    SimulatorOptions options;
    options.byteOrder = GetParam();
    const Written written = startAndRead(dir, options);
    const std::string& a2l = written.a2l;
    const bool motorola = GetParam() == ByteOrder::Motorola;

    EXPECT_EQ(a2l.rfind("/*", 0), 0u) << "the header is a comment";
    EXPECT_EQ(blockErrors(a2l), std::vector<std::string>{});
    EXPECT_NE(a2l.find("ASAP2_VERSION 1 71\n/begin PROJECT ECU_SIM"), std::string::npos);
    EXPECT_NE(a2l.find(motorola ? "BYTE_ORDER MSB_FIRST\n" : "BYTE_ORDER MSB_LAST\n"),
              std::string::npos);
    EXPECT_NE(a2l.find(std::string(" 255 1468 ") +
                       (motorola ? "BYTE_ORDER_MSB_FIRST" : "BYTE_ORDER_MSB_LAST") +
                       " ADDRESS_GRANULARITY_BYTE"),
              std::string::npos);
    EXPECT_NE(
        a2l.find("DYNAMIC 16 4 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE "
                 "IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE "
                 "0xFF NO_OVERLOAD_INDICATION"),
        std::string::npos);
    EXPECT_NE(a2l.find("0x1 SIZE_DWORD UNIT_1NS"), std::string::npos);
    for (const char* event : {"/begin EVENT \"event_1ms\" \"ev1ms\" 0 DAQ 0xFF 1 6 0",
                              "/begin EVENT \"event_10ms\" \"ev10ms\" 1 DAQ 0xFF 1 7 0",
                              "/begin EVENT \"event_100ms\" \"ev100ms\" 2 DAQ 0xFF 1 8 0",
                              "/begin EVENT \"event_bench\" \"evbench\" 3 DAQ 0xFF 1 5 0"}) {
        EXPECT_NE(a2l.find(event), std::string::npos) << event;
    }
    EXPECT_NE(a2l.find("0x0100 " + std::to_string(written.port) + " ADDRESS \"127.0.0.1\""),
              std::string::npos);
    EXPECT_NE(a2l.find("/begin COMPU_METHOD CM_IDENTICAL \"the raw value is the physical value\"\n"
                       "      IDENTICAL \"%16.6\" \"\"\n"),
              std::string::npos);
    EXPECT_NE(a2l.find("/begin COMPU_METHOD CM_PRESSURE \"kPa = 0.1 * raw - 50\"\n"
                       "      LINEAR \"%8.1\" \"kPa\"\n      COEFFS_LINEAR 0.1 -50\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, A2lFile,
                         ::testing::Values(ByteOrder::Intel, ByteOrder::Motorola),
                         [](const auto& info) {
                             return info.param == ByteOrder::Intel ? "intel" : "motorola";
                         });

TEST(A2lFile, has_one_measurement_per_signal_with_type_conversion_limits_and_address) {
    TempDir dir;
    const std::string a2l = startAndRead(dir, {}).a2l;
    const std::vector<std::string> expected = {
        "counter_u8 \"milliseconds, 8 bit\"\n      UBYTE CM_IDENTICAL 1 0 0 255\n"
        "      ECU_ADDRESS 0x80000000\n",
        "counter_u16 \"milliseconds, 16 bit\"\n      UWORD CM_IDENTICAL 1 0 0 65535\n"
        "      ECU_ADDRESS 0x80000002\n",
        "counter_u32 \"microseconds, 32 bit\"\n      ULONG CM_IDENTICAL 1 0 0 4294967295\n"
        "      ECU_ADDRESS 0x80000004\n",
        "counter_u64 \"ECU time in nanoseconds, 64 bit\"\n"
        "      A_UINT64 CM_IDENTICAL 1 0 0 18446744073709551615\n      ECU_ADDRESS 0x80000008\n",
        "ramp \"ramp 0 to 9999 once per second\"\n      UWORD CM_IDENTICAL 1 0 0 9999\n"
        "      ECU_ADDRESS 0x80000010\n",
        "temperature \"temperature in degC, triangle\"\n      SWORD CM_IDENTICAL 1 0 -40 125\n"
        "      ECU_ADDRESS 0x80000012\n",
        "pressure \"pressure in kPa, linear conversion\"\n      UWORD CM_PRESSURE 1 0 -50 949.9\n"
        "      ECU_ADDRESS 0x80000014\n",
        "sine_f32 \"sine 1 Hz amplitude 100, binary32\"\n"
        "      FLOAT32_IEEE CM_IDENTICAL 1 0 -100 100\n      ECU_ADDRESS 0x80000018\n",
        "sine_f64 \"sine 0.5 Hz amplitude 250, binary64\"\n"
        "      FLOAT64_IEEE CM_IDENTICAL 1 0 -250 250\n      ECU_ADDRESS 0x80000020\n",
    };
    for (const std::string& block : expected) {
        EXPECT_NE(a2l.find("/begin MEASUREMENT " + block +
                           "      ECU_ADDRESS_EXTENSION 0x0\n"
                           "    /end MEASUREMENT\n"),
                  std::string::npos)
            << block;
    }
    size_t count = 0;
    for (size_t at = a2l.find("/begin MEASUREMENT"); at != std::string::npos;
         at = a2l.find("/begin MEASUREMENT", at + 1))
        ++count;
    EXPECT_EQ(count, signalTable().size());
}

TEST(SpecFile, names_task_server_a2l_and_lists) {
    TempDir dir;
    SimulatorOptions options;
    options.taskName = "engine_daq";
    const Written written = startAndRead(dir, options);
    const std::string directory = std::filesystem::path(dir.file("ecu.a2l")).parent_path().string();
    EXPECT_EQ(written.spec,
              "@REG_NAME\nengine_daq\n"
              "@XCP_SERVER\n127.0.0.1:" +
                  std::to_string(written.port) +
                  "\n"
                  "@A2L_FILE\necu.a2l\n"
                  "@A2L_FILEPATH\n" +
                  directory +
                  "/\n"
                  "@LIST1\nfast DAQ event_1ms\n"
                  "counter_u8 UBYTE -\ncounter_u16 UWORD -\ncounter_u32 ULONG -\n"
                  "counter_u64 A_UINT64 -\n$\n"
                  "@LIST2\nmedium DAQ event_10ms\n"
                  "ramp UWORD -\nsine_f32 FLOAT32_IEEE -\nsine_f64 FLOAT64_IEEE -\n$\n"
                  "@LIST3\nslow DAQ event_100ms\n"
                  "temperature SWORD -\npressure UWORD -\n$\n");
}

TEST(SpecFile, bench_list_puts_the_first_list_on_event_bench) {
    TempDir dir;
    SimulatorOptions options;
    options.specBenchList = true;
    EXPECT_NE(startAndRead(dir, options).spec.find("@LIST1\nbench DAQ event_bench\n"),
              std::string::npos);
}

struct RefusalCase {
    std::string name;
    std::string a2lName;
    std::string taskName;
    std::string expectedError;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class FileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FileRefusal, writes_nothing_and_says_why) {
    TempDir dir;
    SimulatorOptions options;
    options.port = 0;
    options.a2lFile = dir.file(GetParam().a2lName);
    options.specFile = dir.file("ecu.spc");
    options.taskName = GetParam().taskName;
    Simulator simulator(options);
    std::string error;
    EXPECT_FALSE(simulator.start(error));
    EXPECT_EQ(error, GetParam().expectedError);
    EXPECT_FALSE(std::filesystem::exists(options.a2lFile));
    EXPECT_FALSE(std::filesystem::exists(options.specFile));
}

INSTANTIATE_TEST_SUITE_P(
    Words, FileRefusal,
    ::testing::Values(
        RefusalCase{"a2l_name_with_a_blank", "my ecu.a2l", "xcpdaq",
                    "A2L file name must be one word without blanks, commas or colons: my ecu.a2l"},
        RefusalCase{"task_name_of_50_characters", "ecu.a2l", std::string(50, 'x'),
                    "task name is longer than 49 characters: " + std::string(50, 'x')},
        RefusalCase{"task_name_of_two_words", "ecu.a2l", "xcp daq",
                    "task name must be one word without blanks, commas or colons: xcp daq"}),
    [](const auto& info) { return info.param.name; });

// The simulator may write into /tmp as root: a link planted there as its A2L, spec or truth file
// is refused, and what it points at stays as it was.
TEST(PlantedFile, a_link_in_place_of_a_file_is_refused_and_its_target_kept) {
    TempDir dir;
    const std::string victim = dir.write("victim.txt", "precious\n");
    struct Case {
        const char* file;
        void (*name)(SimulatorOptions&, const std::string&);
        std::string message;
    };
    const Case cases[] = {
        {"ecu.a2l", [](SimulatorOptions& o, const std::string& p) { o.a2lFile = p; },
         "cannot write: " + dir.file("ecu.a2l") + " is a symbolic link, which is not followed"},
        {"ecu.spc", [](SimulatorOptions& o, const std::string& p) { o.specFile = p; },
         "cannot write: " + dir.file("ecu.spc") + " is a symbolic link, which is not followed"},
        {"truth.csv", [](SimulatorOptions& o, const std::string& p) { o.truthFile = p; },
         "cannot write the truth file: " + dir.file("truth.csv") +
             " is a symbolic link, which is not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SimulatorOptions options;
        options.port = 0;
        options.a2lFile = dir.file("a.a2l");
        options.specFile = dir.file("a.spc");
        c.name(options, dir.file(c.file));
        std::filesystem::create_symlink(victim, dir.file(c.file));
        Simulator simulator(options);
        std::string error;
        EXPECT_FALSE(simulator.start(error));
        EXPECT_EQ(error, c.message);
        simulator.stop();
        EXPECT_EQ(readFile(victim), "precious\n");
        std::filesystem::remove(dir.file(c.file));
    }
}

TEST(A2lNumber, is_the_shortest_text_that_reads_back) {
    EXPECT_EQ(a2lNumber(949.9), "949.9");
    EXPECT_EQ(a2lNumber(-50), "-50");
    EXPECT_EQ(a2lNumber(0.1), "0.1");
}

}  // namespace
}  // namespace ecusim::testing
