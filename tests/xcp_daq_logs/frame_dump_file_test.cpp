// The frame dump file: its name, append mode, and the safe opening that refuses whatever another
// user could have planted at its predictable path in /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/xcp_daq_logs/logs_test_support.h"
#include "xcp_daq/measlink.h"

namespace {

namespace fs = std::filesystem;
using logs_test::frameDumpPath;
using logs_test::readFile;
using logs_test::TempDir;

// Descriptors of this process that refer to `path`.
std::vector<int> descriptorsOf(const std::string& path) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == path) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

class FrameDumpFile : public logs_test::LibraryTest {
protected:
    void SetUp() override {
        CleanStateTest::SetUp();
        cleanUp();
    }
    void TearDown() override {
        cleanUp();
        CleanStateTest::TearDown();
    }

    void cleanUp() {
        object_.closeFrameDataDump();
        appData.frameDumpFile.clear();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    // Checks that an opening was refused the way a failed opening is reported.
    void expectRefused() {
        EXPECT_FALSE(object_.openFrameDataDump());
        EXPECT_FALSE(appData.frameDumpFile.is_open());
        EXPECT_TRUE(appData.frameDumpFile.fail());
    }

    measlink object_;
    TempDir dir_;
    const std::string path_ = frameDumpPath();
};

TEST_F(FrameDumpFile, opens_the_file_named_by_the_process_id_owner_only_and_close_on_exec) {
    ASSERT_TRUE(object_.openFrameDataDump());
    EXPECT_TRUE(appData.frameDumpFile.is_open());
    EXPECT_TRUE(appData.frameDumpFile.good());

    struct stat status {};
    ASSERT_EQ(::lstat(path_.c_str(), &status), 0) << path_;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path_), "");

    const std::vector<int> descriptors = descriptorsOf(path_);
    EXPECT_FALSE(descriptors.empty());
    for (int fd : descriptors) {
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }

    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_FALSE(appData.frameDumpFile.is_open());
    EXPECT_TRUE(descriptorsOf(path_).empty());
}

TEST_F(FrameDumpFile, reopening_appends_to_the_same_file) {
    ASSERT_TRUE(object_.openFrameDataDump());
    appData.frameDumpFile << "first\n";
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_EQ(readFile(path_), "first\n");

    ASSERT_TRUE(object_.openFrameDataDump());
    appData.frameDumpFile << "second\n";
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_EQ(readFile(path_), "first\nsecond\n");
}

TEST_F(FrameDumpFile, second_open_keeps_the_one_open_file) {
    ASSERT_TRUE(object_.openFrameDataDump());
    appData.frameDumpFile << "kept ";
    EXPECT_TRUE(object_.openFrameDataDump());
    appData.frameDumpFile << "open\n";
    EXPECT_EQ(descriptorsOf(path_).size(), 2u);  // the stream's and the recorder's
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_EQ(readFile(path_), "kept open\n");
}

TEST_F(FrameDumpFile, close_without_open_returns_true_and_creates_nothing) {
    EXPECT_TRUE(object_.closeFrameDataDump());
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(appData.frameDumpFile.good());
}

TEST_F(FrameDumpFile, planted_symbolic_link_is_refused_and_its_target_untouched) {
    const std::string target = dir_.file("victim");
    logs_test::writeFile(target, "precious\n");
    fs::create_symlink(target, path_);
    expectRefused();
    EXPECT_EQ(readFile(target), "precious\n");

    // A dangling link must not make the opening create its target either.
    fs::remove(target);
    expectRefused();
    EXPECT_FALSE(fs::exists(target));

    // A later call tries the same path again.
    fs::remove(path_);
    appData.frameDumpFile.clear();
    EXPECT_TRUE(object_.openFrameDataDump());
}

TEST_F(FrameDumpFile, file_of_another_owner_is_refused) {
    logs_test::writeFile(path_, "theirs\n");
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(path_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
        nobody->pw_uid == ::geteuid()) {
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    expectRefused();
    EXPECT_EQ(readFile(path_), "theirs\n");
}

TEST_F(FrameDumpFile, planted_hard_link_is_refused) {
    const std::string original = dir_.file("ours");
    logs_test::writeFile(original, "ours\n");
    std::error_code error;
    fs::create_hard_link(original, path_, error);
    if (error) GTEST_SKIP() << "no hard link from " << original << " to /tmp: " << error.message();
    expectRefused();
    EXPECT_EQ(readFile(original), "ours\n");
}

// A FIFO would make a plain open() wait for a reader for ever.
TEST_F(FrameDumpFile, planted_fifo_is_refused_at_once) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    expectRefused();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FrameDumpFile, directory_at_the_path_is_refused) {
    ASSERT_TRUE(fs::create_directory(path_));
    expectRefused();
    fs::remove(path_);
}

}  // namespace
