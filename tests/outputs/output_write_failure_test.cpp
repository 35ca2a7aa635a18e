// A disk that gives out under the CSV file or the MDF recording, injected as a file size limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write beyond it fails with EFBIG as one on a full
// disk fails with ENOSPC): the first failure is kept with its reason, nothing more is written into
// that file, and the values are still taken, so that the worker and the other outputs go on.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/outputs/mdf_recording.h"
#include "tools/outputs/value_recorder.h"

namespace {

using xcptask::RecordedValue;

constexpr rlim_t kLimitBytes = 64 * 1024;

// The limit while it lives; the earlier one and SIGXFSZ's handling after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST(OutputWriteFailure, the_csv_file_keeps_its_first_failure_and_the_values_are_still_counted) {
    test_support::TempDir dir{"csv_failure"};
    const std::string path = dir.file("values.csv");
    xcptask::ValueRecorder recorder;
    recorder.setList("rpm", 0);
    ASSERT_TRUE(recorder.openCsv(path));
    const int values = 200000;  // some 5 MB of lines: well beyond the limit and the buffer
    {
        FileSizeLimit limit(kLimitBytes);
        ASSERT_TRUE(limit.ok());
        for (int i = 0; i < values; ++i) recorder.record({"rpm", true, i, 0.0, {100, i}});
        EXPECT_EQ(recorder.csvWriteError(), EFBIG);
        EXPECT_FALSE(recorder.closeCsv());
    }
    EXPECT_EQ(recorder.csvWriteError(), EFBIG);
    EXPECT_EQ(recorder.values(), static_cast<uint64_t>(values));
    EXPECT_LE(std::filesystem::file_size(path), kLimitBytes);
}

xcptask::MeasurementPlan oneList() {
    xcptask::PlannedSignal s;
    s.name = "count";
    s.measurement.name = "count";
    s.hostKind = xcptask::kHostKindInteger;
    xcptask::PlannedList list;
    list.daqList = 0;
    list.name = "fast";
    list.signals = {s};
    xcptask::MeasurementPlan plan;
    plan.lists = {list};
    return plan;
}

TEST(OutputWriteFailure, the_mdf_recording_tells_its_failure_and_goes_on_taking_values) {
    test_support::TempDir dir{"mdf_failure"};
    const std::string path = dir.file("run.mf4");
    const std::string name = "count";
    xcptask::MdfRecording recording;
    std::string error;
    {
        FileSizeLimit limit(kLimitBytes);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(recording.start(path, oneList(), {"127.0.0.1", 1, "", ""}, 0, error)) << error;
        EXPECT_FALSE(recording.writeFailed());
        // More records than every buffer in flight holds (a record is at least its 8 bytes of
        // time): the recording's thread must go on taking buffers after the failure, or take()
        // would wait for ever.
        const int values = static_cast<int>(2 * xcptask::MdfRecording::kMaxBuffers *
                                            xcptask::MdfRecording::kBufferBytes / 8);
        for (int i = 0; i < values; ++i) {
            recording.take(RecordedValue{name.c_str(), true, i, 0, {1, i}});
        }
        EXPECT_FALSE(recording.finish(error));
    }
    EXPECT_TRUE(recording.writeFailed());
    EXPECT_EQ(recording.failure(), "cannot write " + path + ": File too large");
    EXPECT_EQ(error, recording.failure());
}

}  // namespace
