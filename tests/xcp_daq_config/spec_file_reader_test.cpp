// The spec file reader, setSpecFileName and getMeasurementInfoFromSpecs, on real files in a
// temporary directory, read through the host stand-in's line reader and tokenizer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/xcp_daq_config/config_test_support.h"
#include "xcp_daq/measlink.h"

namespace {

namespace standin = tovrix_standin;
using namespace config_test;

struct Var {
    std::string varName;
    std::string attribute;  // as stored: at most 16 characters
    int option;
};

class SpecReader : public ConfigTest {
protected:
    void SetUp() override {
        model();
        CleanStateTest::SetUp();
        clearSpecContent();
    }
    void TearDown() override {
        closeLogs();
        clearSpecContent();
        if (appData.specFile.is_open()) appData.specFile.close();
        CleanStateTest::TearDown();
    }

    int read(const std::string& content) {
        return measlink::readSpecs(dir_.write("engine.spc", content).c_str());
    }

    static std::vector<Var> vars(int daqList) {
        std::vector<Var> result;
        for (int i = 0; i < measlink::getNumOfCVars(daqList); ++i) {
            const tvxVarInfo* r = measlink::getTvxVarVecPtr(daqList, i);
            result.push_back(
                {r->varName, std::string(r->attribute, ::strnlen(r->attribute, 16)), r->option});
        }
        return result;
    }

    // What every read must leave, whatever the file held: one name per record, equal to the
    // record's name, and every name terminated inside its field.
    static void expectConsistentLists() {
        for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) {
            const xcpDAQList& list = appData.daqList[i];
            ASSERT_EQ(list.variableNames.names.size(), list.tvxVars.size()) << "list " << i;
            for (std::size_t k = 0; k < list.tvxVars.size(); ++k) {
                const tvxVarInfo& r = list.tvxVars[k];
                ASSERT_NE(std::memchr(r.varName, '\0', sizeof r.varName), nullptr);
                ASSERT_EQ(list.variableNames.names[k], r.varName) << "list " << i << " #" << k;
            }
        }
        EXPECT_LE(appData.registeredName.size(), 49u);
        EXPECT_EQ(Registered_name[49], '\0');
        EXPECT_LE(appData.a2lFileName.size(), 255u);
        EXPECT_LE(appData.a2lFilePath.size(), 255u);
        EXPECT_GE(appData.daqCount, 0);
    }

    TempDir dir_;
};

bool operator==(const Var& a, const Var& b) {
    return a.varName == b.varName && a.attribute == b.attribute && a.option == b.option;
}
void PrintTo(const Var& v, std::ostream* os) {
    *os << "{" << v.varName << ", " << v.attribute << ", " << v.option << "}";
}

const char* const kCompleteSpec =
    "# engine test cell\n"
    "@REG_NAME\n"
    "xcpdaq  measuring task\n"
    "@XCP_SERVER\n"
    "192.0.2.10:800\n"
    "@A2L_FILE\n"
    "engine.a2l\n"
    "@A2L_FILEPATH\n"
    "/cell/a2l/ trailing words\n"
    "@LIST1\n"
    "fast,DAQ,sync10ms\n"
    "rpm_ecu u16 rpm\n"
    "speed s8 - 7\n"
    "lambda\tf32\tlambda_1\t-3\n"
    "$\n"
    "@LIST2\n"
    "slow STIM sync100ms\n"
    "oil_temp u8 -\n"
    "$ end of list 2\n"
    "@LIST3\n"
    "events DAQ crank\n"
    "$\n"
    "@LIST4\n"
    "aux DAQ sync1s\n"
    "battery u16 ubatt 1\n"
    "$\n";

// The sections that every file needs for a read without messages up to the lists.
const char* const kServerAndA2l = "@XCP_SERVER\nh:1\n@A2L_FILE\na\n@A2L_FILEPATH\np\n";

TEST_F(SpecReader, complete_file_is_read_into_the_model) {
    DebugLog log(dir_);
    ASSERT_EQ(read(kCompleteSpec), 1);

    EXPECT_EQ(appData.registeredName, "xcpdaq");
    EXPECT_STREQ(Registered_name, "xcpdaq");
    EXPECT_EQ(appData.xcpServerHost, "192.0.2.10");
    EXPECT_EQ(appData.xcpServerPort, 800);
    EXPECT_EQ(appData.a2lFileName, "engine.a2l");
    EXPECT_EQ(appData.a2lFilePath, "/cell/a2l/");
    EXPECT_EQ(appData.daqCount, 4);

    const char* names[] = {"fast", "slow", "events", "aux"};
    const char* resources[] = {"DAQ", "STIM", "DAQ", "DAQ"};
    const char* triggers[] = {"sync10ms", "sync100ms", "crank", "sync1s"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(appData.daqList[i].daqName, names[i]);
        EXPECT_EQ(appData.daqList[i].resource, resources[i]);
        EXPECT_EQ(appData.daqList[i].triggerName, triggers[i]);
    }
    EXPECT_EQ(vars(0),
              (std::vector<Var>{{"rpm", "u16", 2}, {"speed", "s8", 7}, {"lambda_1", "f32", -3}}));
    EXPECT_EQ(vars(1), (std::vector<Var>{{"oil_temp", "u8", 2}}));
    EXPECT_TRUE(vars(2).empty());
    EXPECT_EQ(vars(3), (std::vector<Var>{{"ubatt", "u16", 1}}));
    EXPECT_EQ(appData.daqList[0].variableNames.names,
              (std::vector<std::string>{"rpm", "speed", "lambda_1"}));
    expectConsistentLists();
    EXPECT_EQ(log.text(), " Found Measurements: 5\n");
}

TEST_F(SpecReader, list_contents_are_handed_out_without_touching_the_callers_members) {
    ASSERT_EQ(read(kCompleteSpec), 1);
    measlink& object = model();
    getMeasurementArgs out;
    out.daqList = 1;
    out.eventChannel = 42;
    out.firstOdt = 9;
    object.getMeasurementInfoFromSpecs(1, &out);
    EXPECT_EQ(out.resource, "STIM");
    EXPECT_EQ(out.triggerName, "sync100ms");
    EXPECT_EQ(out.variableNames.names, std::vector<std::string>{"oil_temp"});
    EXPECT_EQ(out.daqList, 1);
    EXPECT_EQ(out.eventChannel, 42);
    EXPECT_EQ(out.firstOdt, 9);

    for (int outside : {4, -1}) {
        getMeasurementArgs untouched;
        untouched.resource = "keep";
        untouched.triggerName = "keep";
        untouched.variableNames.names = {"keep"};
        object.getMeasurementInfoFromSpecs(outside, &untouched);
        EXPECT_EQ(untouched.resource, "keep");
        EXPECT_EQ(untouched.triggerName, "keep");
        EXPECT_EQ(untouched.variableNames.names, std::vector<std::string>{"keep"});
    }
    object.getMeasurementInfoFromSpecs(0, nullptr);
}

struct ServerCase {
    const char* label;
    const char* line;
    const char* host;
    int port;
};

class ServerLine : public SpecReader, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerLine, host_and_port_are_split_at_each_separator) {
    const ServerCase& c = GetParam();
    appData.xcpServerHost = "stale";
    appData.xcpServerPort = 1;
    ASSERT_EQ(read(std::string("@XCP_SERVER\n") + c.line + "\n"), 1);
    EXPECT_EQ(appData.xcpServerHost, c.host);
    EXPECT_EQ(appData.xcpServerPort, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    SpecReader, ServerLine,
    ::testing::Values(ServerCase{"colon", "192.0.2.10:800", "192.0.2.10", 800},
                      ServerCase{"blank", "192.0.2.10 800", "192.0.2.10", 800},
                      ServerCase{"comma", "192.0.2.10,800", "192.0.2.10", 800},
                      ServerCase{"tab", "192.0.2.10\t800", "192.0.2.10", 800},
                      ServerCase{"mixed_and_repeated", "  ecu.local :, 5555 extra", "ecu.local",
                                 5555},
                      ServerCase{"no_port", "192.0.2.10", "192.0.2.10", 0},
                      ServerCase{"empty_line", "", "", 0},
                      ServerCase{"port_not_a_number", "ecu:http", "ecu", 0},
                      ServerCase{"port_with_trailing_text", "ecu:800x", "ecu", 800},
                      ServerCase{"port_beyond_int", "ecu:99999999999999999999", "ecu", 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SpecReader, missing_file_gives_0_and_changes_nothing) {
    DebugLog log(dir_);
    appData.registeredName = "before";
    const std::string path = (dir_.path() / "no%s%n.spc").string();
    EXPECT_EQ(measlink::readSpecs(path.c_str()), 0);
    EXPECT_EQ(appData.registeredName, "before");
    EXPECT_EQ(appData.daqCount, 0);
    EXPECT_EQ(log.text(), "couldn't open spec_file -" + path);
    EXPECT_EQ(measlink::readSpecs(nullptr), 0);
}

// /dev/zero was read for ever at full speed; opening a FIFO that nobody writes waited for ever.
TEST_F(SpecReader, a_path_that_is_no_regular_file_is_refused_at_once_as_one_it_cannot_open) {
    const std::string fifo = (dir_.path() / "spec.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {std::string("/dev/zero"), std::string("/dev/null"), fifo, dir_.path().string()}) {
        DebugLog log(dir_);
        appData.registeredName = "before";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(measlink::readSpecs(path.c_str()), 0) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
        EXPECT_EQ(appData.registeredName, "before") << path;
        EXPECT_EQ(appData.daqCount, 0) << path;
        EXPECT_EQ(log.text(), "couldn't open spec_file -" + path);
        appData.logFile.close();
    }
}

TEST_F(SpecReader, file_without_server_section_gives_0_and_reads_no_list) {
    DebugLog log(dir_);
    EXPECT_EQ(read("@REG_NAME\nxcpdaq\n@A2L_FILE\ne.a2l\n@LIST1\nfast DAQ t\na b -\n$\n"), 0);
    EXPECT_EQ(appData.registeredName, "xcpdaq") << "what was read before the server stays";
    EXPECT_EQ(appData.a2lFileName, "");
    EXPECT_EQ(appData.daqCount, 0);
    EXPECT_EQ(measlink::getNumOfCVars(0), 0);
    EXPECT_EQ(log.text(), "@XCP_SERVER expected, but found  ");
}

TEST_F(SpecReader, registered_name_is_left_alone_when_missing_or_empty) {
    appData.registeredName = "before";
    std::strcpy(Registered_name, "before");
    // No section, a "$" value line, a keyword on the last line: silent.
    for (const char* spec : {"", "@REG_NAME\n$name\n", "@REG_NAME"}) {
        DebugLog log(dir_);
        ASSERT_EQ(read(kServerAndA2l + std::string(spec)), 1);
        EXPECT_EQ(appData.registeredName, "before") << spec;
        EXPECT_STREQ(Registered_name, "before");
        EXPECT_EQ(log.text(), " Found Measurements: 0\n") << spec;
        closeLogs();
    }
    // A value line without a word is reported, and the message goes on into the next one.
    DebugLog log(dir_);
    ASSERT_EQ(read("@REG_NAME\n \t,\n" + std::string(kServerAndA2l)), 1);
    EXPECT_EQ(appData.registeredName, "before");
    EXPECT_EQ(log.text(), "@REG_NAME expected, but found  \t,  Found Measurements: 0\n");
}

TEST_F(SpecReader, a2l_sections_missing_or_empty_are_reported_and_reading_goes_on) {
    DebugLog log(dir_);
    appData.a2lFileName = "old.a2l";
    appData.a2lFilePath = "/old/";
    ASSERT_EQ(read("@XCP_SERVER\nh:1\n@A2L_FILEPATH\n$\n@LIST1\nfast DAQ t\na b -\n$\n"), 1);
    EXPECT_EQ(appData.a2lFileName, "old.a2l");
    EXPECT_EQ(appData.a2lFilePath, "/old/");
    EXPECT_EQ(measlink::getNumOfCVars(0), 1);
    // The failed lookup of "@A2L_FILE" leaves the buffer empty; "@A2L_FILEPATH" leaves its "$".
    EXPECT_EQ(log.text(),
              "@A2L_FILE expected found  @A2L_FILEPATH expected found $  Found Measurements: 1\n");
}

TEST_F(SpecReader, a2l_file_takes_a_dollar_line_as_its_value) {
    ASSERT_EQ(read("@XCP_SERVER\nh:1\n@A2L_FILE\n$engine.a2l\n@A2L_FILEPATH\n/a2l/\n"), 1);
    EXPECT_EQ(appData.a2lFileName, "$engine.a2l");
    EXPECT_EQ(appData.a2lFilePath, "/a2l/");
}

TEST_F(SpecReader, unknown_resource_defaults_to_daq_case_sensitively) {
    DebugLog log(dir_);
    ASSERT_EQ(
        read(kServerAndA2l + std::string("@LIST1\nfast daq sync\n$\n@LIST2\nslow S%s%nTIM t\n$\n")),
        1);
    EXPECT_EQ(appData.daqList[0].resource, "DAQ");
    EXPECT_EQ(appData.daqList[1].resource, "DAQ");
    EXPECT_EQ(appData.daqCount, 2);
    EXPECT_EQ(log.text(),
              "Incorrect Resource choice: DAQ or STIM? found daq\nDefaulting to DAQ\n"
              "Incorrect Resource choice: DAQ or STIM? found S%s%nTIM\nDefaulting to DAQ\n"
              " Found Measurements: 0\n");
}

TEST_F(SpecReader, short_list_line_leaves_the_list_uncounted_but_reads_its_variables) {
    DebugLog log(dir_);
    appData.daqList[0].daqName = "kept0";
    appData.daqList[1].daqName = "kept1";
    appData.daqList[1].resource = "STIM";
    ASSERT_EQ(read(kServerAndA2l +
                   std::string("@LIST1\nfast\na b -\n$\n@LIST2\nslow DAQ\nc d -\ne f g 4\n$\n")),
              1);
    EXPECT_EQ(appData.daqCount, 0);
    EXPECT_EQ(appData.daqList[0].daqName, "kept0");
    EXPECT_EQ(appData.daqList[1].daqName, "kept1");
    EXPECT_EQ(appData.daqList[1].resource, "STIM");
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}}));
    EXPECT_EQ(vars(1), (std::vector<Var>{{"c", "d", 2}, {"g", "f", 4}}));
    EXPECT_EQ(log.text(),
              "Expected at least 3 tokens on received 1 after \n"
              "Expected at least 3 tokens on received 2 after @LIST1\n"
              " Found Measurements: 3\n");
}

TEST_F(SpecReader, short_variable_lines_are_skipped_and_reading_goes_on) {
    DebugLog log(dir_);
    ASSERT_EQ(
        read(kServerAndA2l + std::string("@LIST1\nfast DAQ t\na b -\nonly two\n\nc d e\n$\n")), 1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}, {"e", "d", 2}}));
    EXPECT_EQ(log.text(),
              "Expected 3 tokens only received 2\n"
              "Expected 3 tokens only received 0\n"
              " Found Measurements: 2\n");
}

TEST_F(SpecReader, variable_line_tokens_follow_the_table) {
    ASSERT_EQ(read("@XCP_SERVER\nh:1\n@LIST1\nfast DAQ t\n"
                   "a b -\n"
                   "a b c 7\n"
                   "a,b,c,+12,ignored\n"
                   "x exactly_16_chars y\n"
                   "x attr_longer_than_16_chars y\n"
                   "x y z notanumber\n"
                   "- - -\n"),
              1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2},
                                         {"c", "b", 7},
                                         {"c", "b", 12},
                                         {"y", "exactly_16_chars", 2},
                                         {"y", "attr_longer_than", 2},
                                         {"z", "y", 0},
                                         {"-", "-", 2}}));
    // An attribute of 16 characters fills its field without a terminator, and nothing spills.
    const tvxVarInfo* full = measlink::getTvxVarVecPtr(0, 3);
    EXPECT_EQ(std::memcmp(full->attribute, "exactly_16_chars", 16), 0);
    EXPECT_STREQ(full->varName, "y");
    expectConsistentLists();
}

TEST_F(SpecReader, values_beyond_the_limits_are_cut_to_their_fields) {
    const std::string name60(60, 'r');
    const std::string a2l300(300, 'f');
    const std::string var100(100, 'v');
    ASSERT_EQ(read("@REG_NAME\n" + name60 + "\n@XCP_SERVER\nh:1\n@A2L_FILE\n" + a2l300 +
                   "\n@A2L_FILEPATH\n" + a2l300 + "\n@LIST1\nfast DAQ t\n" + var100 + " u8 -\n" +
                   "a u8 " + std::string(79, 'w') + "\n$\n"),
              1);
    EXPECT_EQ(appData.registeredName, std::string(49, 'r'));
    EXPECT_EQ(std::string(Registered_name), std::string(49, 'r'));
    EXPECT_EQ(appData.a2lFileName, std::string(255, 'f'));
    EXPECT_EQ(appData.a2lFilePath, std::string(255, 'f'));
    EXPECT_EQ(vars(0),
              (std::vector<Var>{{std::string(79, 'v'), "u8", 2}, {std::string(79, 'w'), "u8", 2}}));
    expectConsistentLists();
}

TEST_F(SpecReader, overlong_line_is_cut_and_its_rest_is_not_a_further_line) {
    // 1023 characters reach the reader: "a b " and 1019 of the name's characters; the rest,
    // which looks like a further variable line, is dropped with the line.
    const std::string longLine = "a b " + std::string(5000, 'n') + " x y z";
    ASSERT_EQ(read("@XCP_SERVER\nh:1\n@LIST1\nfast DAQ t\n" + longLine + "\nc d -\n$\n"), 1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{std::string(79, 'n'), "b", 2}, {"c", "d", 2}}));
}

TEST_F(SpecReader, list_section_beginning_with_dollar_stores_nothing) {
    appData.daqList[0].daqName = "kept";
    ASSERT_EQ(
        read("@XCP_SERVER\nh:1\n@LIST1\n$ fast DAQ t\na b -\n$\n@LIST2\nslow DAQ t\nc d -\n$\n"),
        1);
    EXPECT_EQ(appData.daqList[0].daqName, "kept");
    EXPECT_EQ(measlink::getNumOfCVars(0), 0);
    EXPECT_EQ(appData.daqCount, 1);
    EXPECT_EQ(vars(1), (std::vector<Var>{{"c", "d", 2}}));
}

TEST_F(SpecReader, only_list3_fills_list_2_and_list5_is_ignored) {
    ASSERT_EQ(read("@XCP_SERVER\nh:1\n@LIST3\nthird DAQ t3\nc d -\n$\n"
                   "@LIST5\nfifth DAQ t5\ne f -\n$\n"),
              1);
    EXPECT_EQ(appData.daqCount, 1);
    EXPECT_EQ(appData.daqList[2].daqName, "third");
    EXPECT_EQ(vars(2), (std::vector<Var>{{"c", "d", 2}}));
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(measlink::getNumOfCVars(i), 0);
        EXPECT_EQ(appData.daqList[i].daqName, "");
    }
}

// --- the file's rules as docs/measurement-spec-file.md states them ---

TEST_F(SpecReader, keywords_are_case_sensitive_whole_words) {
    ASSERT_EQ(read("@reg_name\nlow\n@REG_NAME\nxcpdaq\n@XCP_SERVER\nh:1\n"
                   "@list1\nlower DAQ t\na b -\n$\n@LIST1x\nlonger DAQ t\nc d -\n$\n"
                   "@LIST2\nslow DAQ t\ne f -\n$\n"),
              1);
    EXPECT_EQ(appData.registeredName, "xcpdaq");
    EXPECT_EQ(measlink::getNumOfCVars(0), 0);
    EXPECT_EQ(appData.daqList[0].daqName, "");
    EXPECT_EQ(vars(1), (std::vector<Var>{{"e", "f", 2}}));
    EXPECT_EQ(appData.daqCount, 1);
}

TEST_F(SpecReader, keyword_lines_may_be_indented_and_carry_words_after_the_keyword) {
    ASSERT_EQ(read("  @XCP_SERVER  the test cell's ECU\nh:7\n\t@LIST1 fast signals\nfast DAQ t\n"
                   "a b -\n$\n"),
              1);
    EXPECT_EQ(appData.xcpServerHost, "h");
    EXPECT_EQ(appData.xcpServerPort, 7);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}}));
}

TEST_F(SpecReader, sections_stand_in_any_order_and_the_first_of_a_repeated_one_counts) {
    ASSERT_EQ(read("@LIST1\nfast DAQ t\na b -\n$\n@XCP_SERVER\nfirst:1\n@XCP_SERVER\nsecond:2\n"
                   "@REG_NAME\none\n@REG_NAME\ntwo\n@LIST1\nagain DAQ t\nc d -\n$\n"),
              1);
    EXPECT_EQ(appData.xcpServerHost, "first");
    EXPECT_EQ(appData.xcpServerPort, 1);
    EXPECT_EQ(appData.registeredName, "one");
    EXPECT_EQ(appData.daqList[0].daqName, "fast");
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}}));
}

TEST_F(SpecReader, only_a_dollar_in_the_first_column_ends_a_list) {
    DebugLog log(dir_);
    ASSERT_EQ(read(kServerAndA2l + std::string("@LIST1\nfast DAQ t\na b -\n $\nc d -\n$ end\n"
                                               "e f -\n")),
              1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}, {"c", "d", 2}}));
    EXPECT_EQ(log.text(), "Expected 3 tokens only received 1\n Found Measurements: 2\n");
}

// There is no comment syntax: lines outside the sections are never read, but inside a list
// section every line up to its "$" is a variable line, "#" or not.
TEST_F(SpecReader, lines_outside_sections_are_ignored_and_a_hash_is_no_comment_inside_a_list) {
    ASSERT_EQ(read("# cell 4\n@XCP_SERVER\nh:1\nnotes here are not read\n@LIST1\nfast DAQ t\n"
                   "# rpm\n# the speed sensor\na b -\n$\n# after the list a b c\n"),
              1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"speed", "the", 0}, {"a", "b", 2}}));
}

TEST_F(SpecReader, reading_twice_doubles_records_names_and_count) {
    ASSERT_EQ(read(kCompleteSpec), 1);
    ASSERT_EQ(read(kCompleteSpec), 1);
    EXPECT_EQ(appData.daqCount, 8);
    EXPECT_EQ(appData.daqList[0].variableNames.names,
              (std::vector<std::string>{"rpm", "speed", "lambda_1", "rpm", "speed", "lambda_1"}));
    EXPECT_EQ(measlink::getNumOfCVars(1), 2);
    EXPECT_EQ(measlink::getNumOfCVars(3), 2);
    expectConsistentLists();
}

TEST_F(SpecReader, last_variable_line_without_line_feed_is_read) {
    ASSERT_EQ(read("@XCP_SERVER\nh:1\n@LIST1\nfast DAQ t\na b -\nc d e 5"), 1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}, {"e", "d", 5}}));
}

TEST_F(SpecReader, carriage_return_line_ends_are_read_like_line_feeds) {
    ASSERT_EQ(read("@REG_NAME\r\nxcpdaq\r\n@XCP_SERVER\r\nh:800\r\n@LIST1\r\nfast DAQ t\r\n"
                   "a b -\r\n$\r\n"),
              1);
    EXPECT_EQ(appData.registeredName, "xcpdaq");
    EXPECT_EQ(appData.xcpServerPort, 800);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}}));
}

TEST_F(SpecReader, nothing_is_written_while_logging_is_disabled) {
    DebugLog log(dir_);
    appData.loggingEnabled = false;
    EXPECT_EQ(read("@REG_NAME\n\n@XCP_SERVER\nh:1\n@LIST1\nfast daq\nx\n$\n"), 1);
    EXPECT_EQ(measlink::readSpecs((dir_.path() / "absent").c_str()), 0);
    EXPECT_EQ(read("nothing"), 0);
    EXPECT_EQ(log.text(), "");
}

// --- hostile files ---

// Without terminators a list runs to the end of the file: the later list sections are read
// into it as variable lines, and are then read again as their own lists.
TEST_F(SpecReader, missing_terminators_let_a_list_run_to_the_end_of_the_file) {
    DebugLog log(dir_);
    ASSERT_EQ(read(kServerAndA2l +
                   std::string("@LIST1\nfast DAQ t1\na b -\n@LIST2\nslow STIM t2\nc d -")),
              1);
    EXPECT_EQ(vars(0), (std::vector<Var>{{"a", "b", 2}, {"t2", "STIM", 2}, {"c", "d", 2}}));
    EXPECT_EQ(vars(1), (std::vector<Var>{{"c", "d", 2}}));
    EXPECT_EQ(appData.daqList[1].daqName, "slow");
    EXPECT_EQ(appData.daqCount, 2);
    EXPECT_EQ(log.text(), "Expected 3 tokens only received 1\n Found Measurements: 4\n");
    expectConsistentLists();
}

TEST_F(SpecReader, keywords_on_the_last_line_leave_the_model_consistent) {
    DebugLog log(dir_);
    EXPECT_EQ(read("@XCP_SERVER"), 1);
    EXPECT_EQ(appData.xcpServerHost, "");
    EXPECT_EQ(appData.xcpServerPort, 0);
    closeLogs();
    clearSpecContent();
    DebugLog second(dir_);
    EXPECT_EQ(read("@XCP_SERVER\nh:1\n@LIST1"), 1);
    EXPECT_EQ(appData.daqCount, 0);
    EXPECT_EQ(measlink::getNumOfCVars(0), 0);
    EXPECT_EQ(second.text(),
              "@A2L_FILE expected found  @A2L_FILEPATH expected found  "
              "Expected at least 3 tokens on received 0 after \n Found Measurements: 0\n");
}

TEST_F(SpecReader, thousands_of_lists_and_variables) {
    std::string spec = "@XCP_SERVER\nh:1\n";
    for (int i = 1; i <= 3000; ++i) {
        spec += "@LIST" + std::to_string(i) + "\nlist" + std::to_string(i) + " DAQ t\n";
        spec += "v" + std::to_string(i) + " u8 -\n$\n";
    }
    // A second section under a keyword already seen is never reached: the first one is found.
    spec += "@LIST1\nduplicate DAQ t\n";
    for (int v = 0; v < 20000; ++v) spec += "w" + std::to_string(v) + " u8 -\n";
    ASSERT_EQ(read(spec), 1);
    EXPECT_EQ(appData.daqCount, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(appData.daqList[i].daqName, "list" + std::to_string(i + 1));
        EXPECT_EQ(vars(i), (std::vector<Var>{{"v" + std::to_string(i + 1), "u8", 2}}));
    }

    clearSpecContent();
    std::string many = "@XCP_SERVER\nh:1\n@LIST2\nbig DAQ t\n";
    for (int v = 0; v < 20000; ++v) many += "w" + std::to_string(v) + " u8 -\n";
    ASSERT_EQ(read(many), 1);
    ASSERT_EQ(measlink::getNumOfCVars(1), 20000);
    EXPECT_STREQ(measlink::getTvxVarVecPtr(1, 19999)->varName, "w19999");
    expectConsistentLists();
}

TEST_F(SpecReader, huge_lines_everywhere) {
    const std::string huge(200000, 'x');
    DebugLog log(dir_);
    ASSERT_EQ(read("@REG_NAME\n" + huge + "\n@XCP_SERVER\n" + huge + ":80\n@A2L_FILE\n" + huge +
                   "\n@A2L_FILEPATH\n" + huge + "\n@LIST1\n" + huge + " DAQ t\n" + huge + " " +
                   huge + " " + huge + "\n$\n"),
              1);
    EXPECT_EQ(appData.registeredName, std::string(49, 'x'));
    EXPECT_EQ(appData.xcpServerHost, std::string(1023, 'x'));
    EXPECT_EQ(appData.xcpServerPort, 0) << "the port is beyond the cut";
    EXPECT_EQ(appData.a2lFileName.size(), 255u);
    EXPECT_EQ(appData.daqCount, 0) << "the list line is one token after the cut";
    EXPECT_EQ(measlink::getNumOfCVars(0), 0);
    EXPECT_EQ(log.text(),
              "Expected at least 3 tokens on received 1 after \n"
              "Expected 3 tokens only received 1\n"
              " Found Measurements: 0\n");
    expectConsistentLists();
}

// Random bytes, NULs and bytes above 0x7F among them, with and without real sections mixed in:
// every read ends with a result and a consistent model.
TEST_F(SpecReader, binary_bytes_never_break_the_reader) {
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::vector<std::string> pieces = {
        "@REG_NAME\n", "@XCP_SERVER\n", "@A2L_FILE\n", "@A2L_FILEPATH\n", "@LIST1\n",  "@LIST2\n",
        "@LIST3\n",    "@LIST4\n",      "$\n",         "a b -\n",         "x DAQ y\n", "\n",
        "%s%n%s%n\n"};
    for (int round = 0; round < 200; ++round) {
        std::string content;
        const int parts = 1 + round % 40;
        for (int p = 0; p < parts; ++p) {
            if (random() % 2 == 0) {
                content += pieces[random() % pieces.size()];
            } else {
                const int length = static_cast<int>(random() % (round % 10 == 0 ? 3000 : 60));
                for (int i = 0; i < length; ++i) content += static_cast<char>(byte(random));
            }
        }
        DebugLog log(dir_);
        const int result = read(content);
        EXPECT_TRUE(result == 0 || result == 1);
        expectConsistentLists();
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
        closeLogs();
        clearSpecContent();
    }
}

TEST_F(SpecReader, file_of_nul_bytes_has_no_server_section) {
    EXPECT_EQ(read(std::string(10000, '\0')), 0);
    EXPECT_EQ(read(""), 0);
    expectConsistentLists();
}

// --- setSpecFileName ---

TEST_F(SpecReader, spec_file_name_is_joined_to_the_directory_as_given) {
    const fs::path specs = dir_.path() / "specs";
    fs::create_directory(specs);
    { std::ofstream(specs / "engine.spc") << "@XCP_SERVER\nh:1\n"; }
    measlink& object = model();
    const std::string withSlash = specs.string() + "/";
    EXPECT_TRUE(object.setSpecFileName("engine.spc", withSlash));
    EXPECT_EQ(appData.specFileName, "engine.spc");
    EXPECT_EQ(appData.specFilePath, withSlash);
    EXPECT_TRUE(appData.specFile.is_open());

    // Without the slash the name runs into the directory's; the file open before is closed.
    EXPECT_FALSE(object.setSpecFileName("engine.spc", specs.string()));
    EXPECT_EQ(appData.specFilePath, specs.string());
    EXPECT_FALSE(appData.specFile.is_open());

    // Opening again after a failure works: the stream's failure state does not linger.
    EXPECT_TRUE(object.setSpecFileName("engine.spc", withSlash));
    EXPECT_TRUE(appData.specFile.is_open());
    std::string firstLine;
    EXPECT_TRUE(std::getline(appData.specFile, firstLine));
    EXPECT_EQ(firstLine, "@XCP_SERVER");
    EXPECT_EQ(appData.daqCount, 0) << "naming the file does not read it";
}

}  // namespace
