// The CSV of host variable writes, the sample-time figures, and moving a frame recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/outputs/value_recorder.h"
#include "xcp_master/frame_record_file.h"

namespace {

using namespace xcptask;
namespace fs = std::filesystem;

class TaskRecorderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("task_program_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
};

TEST_F(TaskRecorderFiles, csv_lines_in_write_order_with_list_numbers) {
    ValueRecorder recorder;
    recorder.setList("rpm", 0);
    recorder.setList("lambda", 2);
    ASSERT_TRUE(recorder.openCsv((dir / "values.csv").string()));
    recorder.record({"rpm", true, -1234, 0.0, {100, 5}});
    recorder.record({"lambda", false, 0, 0.975, {100, 5}});
    recorder.record({"unlisted", false, 0, -2.5e-7, {99, 999999999}});
    recorder.record({"rpm", true, 2147483647, 0.0, {101, 0}});
    ASSERT_TRUE(recorder.closeCsv());
    EXPECT_EQ(read(dir / "values.csv"),
              "time_ns,daq,name,value,unit\n"
              "100000000005,0,rpm,-1234,\n"
              "100000000005,2,lambda,0.975,\n"
              "99999999999,-1,unlisted,-2.5e-07,\n"
              "101000000000,0,rpm,2147483647,\n");
    EXPECT_EQ(recorder.values(), 4u);
    EXPECT_EQ(recorder.firstSampleTime().tv_sec, 100);
    EXPECT_EQ(recorder.lastSampleTime().tv_sec, 101);
    EXPECT_EQ(recorder.backwardSteps(), 1u);
    // The first value is always compared with the host clock: a sample time of 100 s is decades
    // behind it.
    EXPECT_GT(recorder.largestHostClockLagNs(), 1000000000LL);
}

// Whole-number measurements in real host variables (32-bit unsigned, 64-bit) come out as
// integers; units are quoted where CSV needs it.
TEST_F(TaskRecorderFiles, csv_writes_whole_number_measurements_as_integers_with_their_units) {
    ValueRecorder recorder;
    recorder.setSignal("count", 0, "", true);
    recorder.setSignal("speed", 1, "km/h", false);
    recorder.setSignal("odd", 1, "N,m \"x\"", false);
    ASSERT_TRUE(recorder.openCsv((dir / "values.csv").string()));
    recorder.record({"count", false, 0, 1e6, {1, 0}});
    recorder.record({"count", false, 0, 18446744073709549568.0, {1, 0}});
    recorder.record({"speed", false, 0, 1e6, {1, 0}});
    recorder.record({"odd", false, 0, 0.1, {1, 0}});
    ASSERT_TRUE(recorder.closeCsv());
    EXPECT_EQ(read(dir / "values.csv"),
              "time_ns,daq,name,value,unit\n"
              "1000000000,0,count,1000000,\n"
              "1000000000,0,count,18446744073709549568,\n"
              "1000000000,1,speed,1e+06,km/h\n"
              "1000000000,1,odd,0.1,\"N,m \"\"x\"\"\"\n");
}

TEST_F(TaskRecorderFiles, a_csv_file_that_cannot_be_created_is_refused) {
    ValueRecorder recorder;
    EXPECT_FALSE(recorder.openCsv((dir / "missing" / "values.csv").string()));
    recorder.record({"rpm", true, 1, 0.0, {1, 0}});  // counted, nothing written
    EXPECT_EQ(recorder.values(), 1u);
}

TEST_F(TaskRecorderFiles, a_new_dump_file_is_moved_to_the_record_file) {
    const fs::path dump = dir / "dump.txt";
    FrameRecordFile record;
    record.begin(dump.string());
    std::ofstream(dump) << "2\n0x01, 0x02\n";
    std::string error;
    ASSERT_TRUE(record.finish((dir / "run.rec").string(), error)) << error;
    EXPECT_FALSE(fs::exists(dump));
    EXPECT_EQ(read(dir / "run.rec"), "2\n0x01, 0x02\n");
}

TEST_F(TaskRecorderFiles, an_existing_dump_file_gives_only_this_runs_records_and_is_cut_back) {
    const fs::path dump = dir / "dump.txt";
    std::ofstream(dump) << "old\n";
    FrameRecordFile record;
    record.begin(dump.string());
    std::ofstream(dump, std::ios::app) << "1\n0x07\n";
    std::string error;
    ASSERT_TRUE(record.finish((dir / "run.rec").string(), error)) << error;
    EXPECT_EQ(read(dir / "run.rec"), "1\n0x07\n");
    EXPECT_EQ(read(dump), "old\n");
    EXPECT_FALSE(record.finish((dir / "no" / "such" / "dir").string(), error));
    EXPECT_EQ(frameDumpPathOfThisProcess(),
              "/tmp/api_xcp_frame_daq_" + std::to_string(getpid()) + ".txt");
}

}  // namespace
