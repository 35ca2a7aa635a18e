// The replay tool, run as a program on files of a temporary directory: decoding with a spec file
// and a measurement list, hexadecimal output, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/xcp_daq_logs/logs_test_support.h"

namespace {

using logs_test::readFile;
using logs_test::TempDir;
using logs_test::writeFile;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

class ReplayTool : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(spec_,
                  "@REG_NAME\nxcpdaq\n@XCP_SERVER\n127.0.0.1:5555\n@A2L_FILE\nengine.a2l\n"
                  "@A2L_FILEPATH\n/cell/a2l/\n@LIST1\nfast DAQ sync10ms\nrpm u16 -\n"
                  "temp u8 -\nlambda f32 -\n$\n");
        writeFile(list_,
                  "# name daqList odt entry size mode factor offset byteOrder min max\n"
                  "rpm     0 0 0 2 0x10 1 0   0 0   8000\n"
                  "temp    0 0 1 1 0x10 1 -40 1 -40 215   # coolant\n"
                  "\n"
                  "lambda  0 1 0 4 0    1 0   1 0   10    real float32\n");
        // ODT 0 with a 1 ms timestamp, ODT 1 with 1.0f, an unknown ODT, ODT 0 again 1 ms later.
        writeFile(frames_,
                  "9\n00,00,40,42,0f,00,0b,b8,64\n"
                  "6\n01,00,00,00,80,3f\n"
                  "2\n05,00\n"
                  "9\n00,00,80,84,1e,00,0b,b9,65\n");
    }

    ToolRun run(const std::string& arguments) {
        const std::string out = dir_.file("out.txt");
        const std::string err = dir_.file("err.txt");
        const std::string command =
            std::string(REPLAY_TOOL) + " " + arguments + " >" + out + " 2>" + err;
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }

    TempDir dir_;
    std::string spec_ = dir_.file("engine.spc");
    std::string list_ = dir_.file("engine.list");
    std::string frames_ = dir_.file("frames.txt");
};

TEST_F(ReplayTool, decodes_every_frame_and_prints_the_writes) {
    const ToolRun r = run("--spec " + spec_ + " --measurements " + list_ +
                          " --time-base 1700000000.5 " + frames_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1 rpm 3000 1700000000.500000000\n"
              "1 temp 60 1700000000.500000000\n"
              "2 lambda 1 1700000000.500000000\n"
              "buffer.size = 2 Unable daqNum= 0 OdtEntryIndex= 5 to find entry in using odt 5 -1\n"
              "4 rpm 3001 1700000000.501000000\n"
              "4 temp 61 1700000000.501000000\n");
    EXPECT_EQ(r.err, "measlink_replay: 4 frames, 5 writes\n");
}

// xcp_task --record writes FRAMES.measurements beside the recording, with the run's time base.
TEST_F(ReplayTool, finds_the_measurement_list_beside_the_recording_and_takes_its_time_base) {
    writeFile(frames_ + ".measurements", "time_base 1700000000.25\n" + readFile(list_));
    const ToolRun r = run(frames_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1 rpm 3000 1700000000.250000000\n"
              "1 temp 60 1700000000.250000000\n"
              "2 lambda 1 1700000000.250000000\n"
              "buffer.size = 2 Unable daqNum= 0 OdtEntryIndex= 5 to find entry in using odt 5 -1\n"
              "4 rpm 3001 1700000000.251000000\n"
              "4 temp 61 1700000000.251000000\n");
    // --time-base wins over the list's.
    const ToolRun given = run("--time-base 1700000000.5 " + frames_);
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.out.find("1 rpm 3000 1700000000.500000000\n"), std::string::npos) << given.out;
}

// The CSV of xcp_task --csv: the list's csv lines say which values are whole numbers and their
// units (the rest of the line, "#" and blanks included).
TEST_F(ReplayTool, csv_writes_the_values_as_the_task_program_does) {
    writeFile(frames_ + ".measurements", "time_base 1700000000.25\n" + readFile(list_) +
                                             "csv rpm whole 1/min # not a comment\n"
                                             "csv lambda real\n");
    const std::string csv = dir_.file("again.csv");
    const ToolRun r = run(frames_ + " --csv " + csv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(csv),
              "time_ns,daq,name,value,unit\n"
              "1700000000250000000,0,rpm,3000,1/min # not a comment\n"
              "1700000000250000000,0,temp,60,\n"
              "1700000000250000000,0,lambda,1,\n"
              "1700000000251000000,0,rpm,3001,1/min # not a comment\n"
              "1700000000251000000,0,temp,61,\n");
}

// The conversions that a run computed from raw values come with its measurement list: their
// texts are read whole, '#' and all, a carriage return before the line end left out.
TEST_F(ReplayTool, csv_writes_the_texts_and_physical_values_of_the_lists_conversions) {
    writeFile(frames_ + ".measurements",
              "time_base 1700000000.25\n" + readFile(list_) +
                  "csv rpm whole\n"
                  "conversion rpm tab_verb integer\n"
                  "conversion_text rpm 3000 3000 idle # not a comment\r\n"
                  "conversion_default_text rpm fast, \"very\"\n"
                  "conversion temp library integer 1 -40\n"
                  "conversion_status temp 101 101 sensor fault\n"
                  "conversion lambda form float X1 * 4 - 0.5\n");
    const std::string csv = dir_.file("again.csv");
    const ToolRun r = run(frames_ + " --csv " + csv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(csv),
              "time_ns,daq,name,value,unit\n"
              "1700000000250000000,0,rpm,idle # not a comment,\n"
              "1700000000250000000,0,temp,60,\n"
              "1700000000250000000,0,lambda,3.5,\n"
              "1700000000251000000,0,rpm,\"fast, \"\"very\"\"\",\n"
              "1700000000251000000,0,temp,sensor fault,\n");
    // The writes to the host variables are the library's, raw values and all.
    EXPECT_NE(r.out.find(" rpm 3000 "), std::string::npos) << r.out;
}

TEST_F(ReplayTool, a_conversion_line_that_does_not_read_is_refused_with_its_line) {
    writeFile(frames_ + ".measurements", readFile(list_) + "conversion lambda form float X1 * \n");
    const ToolRun r = run(frames_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "measlink_replay: " + frames_ +
                         ".measurements: line 6: conversion lambda: formula column 6: the formula "
                         "ends where a value is expected\n");
}

TEST_F(ReplayTool, hex_prints_one_line_per_frame) {
    const ToolRun r = run("--hex " + frames_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "00 00 40 42 0f 00 0b b8 64\n"
              "01 00 00 00 80 3f\n"
              "05 00\n"
              "00 00 80 84 1e 00 0b b9 65\n");
    EXPECT_EQ(r.err, "measlink_replay: 4 frames\n");
}

// A recording whose last record the disk or a kill cut short: what is there is replayed, and the
// loss is told and given the data-lost code, as xcp_task gives it.
TEST_F(ReplayTool, a_cut_last_record_ends_with_the_data_lost_code) {
    struct Case {
        const char* what;
        std::string lastRecord;
        std::string arguments;
        uint64_t frames;
    };
    const std::string cut = dir_.file("cut.txt");
    const Case cases[] = {
        {"bytes missing, decoding", "9\n00,00,80,84\n",
         "--spec " + spec_ + " --measurements " + list_ + " --time-base 1700000000.5 " + cut, 4},
        {"bytes missing, hexadecimal", "9\n00,00,80,84\n", "--hex " + cut, 4},
        {"only the count line", "9", "--hex " + cut, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(cut, readFile(frames_).substr(0, readFile(frames_).rfind("9\n")) + c.lastRecord);
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find(": the last record is cut: 9 bytes announced, "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("measlink_replay: " + std::to_string(c.frames) + " frames"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("measlink_replay: data lost: " + cut +
                             " ends inside its last "
                             "record\n"),
                  std::string::npos)
            << r.err;
    }
    // A last record that is whole but lacks its last line feed has lost nothing.
    writeFile(cut, readFile(frames_).substr(0, readFile(frames_).size() - 1));
    EXPECT_EQ(run("--hex " + cut).status, 0);
}

TEST_F(ReplayTool, refuses_bad_input_with_status_two) {
    struct Case {
        const char* what;
        std::string listText;
        std::string arguments;
        std::string message;
    };
    const std::string badList = dir_.file("bad.list");
    const Case cases[] = {
        {"size out of range", "rpm 0 0 0 2 16 1 0 0 0 8000\ntemp 0 0 1 9 16 1 0 0 0 1\n",
         "-m " + badList + " " + frames_,
         "measlink_replay: " + badList + ": line 2: bad size (1 to 8 bytes)\n"},
        {"too few fields", "rpm 0 0 0 2 16 1 0 0 0\n", "-m " + badList + " " + frames_,
         "measlink_replay: " + badList + ": line 1: expected 11 to 13 fields, found 10\n"},
        {"unknown kind", "rpm 0 0 0 2 16 1 0 0 0 1 text\n", "-m " + badList + " " + frames_,
         "measlink_replay: " + badList + ": line 1: bad kind 'text' (integer, real or double)\n"},
        {"no measurement list", "", frames_,
         "measlink_replay: decoding needs --measurements, or the measurement list " + frames_ +
             ".measurements beside the recording (or use --hex)\n"},
        {"missing frame file", "", "--hex " + dir_.file("gone.txt"),
         "measlink_replay: cannot open " + dir_.file("gone.txt") + "\n"},
        {"missing measurement list", "", "-m " + dir_.file("gone.list") + " " + frames_,
         "measlink_replay: cannot open the measurement list " + dir_.file("gone.list") + "\n"},
        {"missing spec file", "", "-s " + dir_.file("gone.spc") + " -m " + list_ + " " + frames_,
         "measlink_replay: cannot read the spec file " + dir_.file("gone.spc") + "\n"},
        {"time base without a value", "time_base\n", "-m " + badList + " " + frames_,
         "measlink_replay: " + badList + ": line 1: time_base takes one value\n"},
        {"bad time base in the list", "time_base soon\n", "-m " + badList + " " + frames_,
         "measlink_replay: " + badList + ": bad time_base soon\n"},
        {"csv line without its kind of values", "csv rpm\n", "-m " + badList + " " + frames_,
         "measlink_replay: " + badList +
             ": line 1: a csv line takes a name, whole or real, and a unit\n"},
        {"csv file that cannot be written", "",
         "-m " + list_ + " --csv " + dir_.file("no_dir/out.csv") + " " + frames_,
         "measlink_replay: cannot write the CSV file " + dir_.file("no_dir/out.csv") +
             ": No such file or directory\n"},
        {"bad time base", "", "--hex --time-base 12.3456789012 " + frames_,
         "measlink_replay: bad --time-base 12.3456789012\n"},
    };
    for (const Case& c : cases) {
        writeFile(badList, c.listText);
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
    }
}

}  // namespace
