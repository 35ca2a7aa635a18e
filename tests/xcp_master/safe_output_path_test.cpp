// The rule by which every program opens a file it writes, on real files: links planted in a
// folder that everyone may write to (made here with mode 1777) or owned by another user are not
// followed and their targets stay untouched; a link of our own outside such folders still leads
// to the output folder; what is there already is taken only when it is a regular file of ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "xcp_master/private_temp_folder.h"
#include "xcp_master/safe_output_path.h"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;
using xcptask::OutputFile;
using xcptask::OutputOptions;
using xcptask::OutputRefusal;

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Writes "new" through the rule; the refusal's sentence, or "" when it was written.
std::string writeThrough(const std::string& path, const OutputOptions& options = {}) {
    OutputRefusal refusal;
    const int fd = xcptask::openOutputFile(path, options, refusal);
    if (fd < 0) return refusal.sentence();
    EXPECT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    return "";
}

const std::string kLinkInShared =
    " is a symbolic link in or below a folder that everyone may write to (sticky, like /tmp), "
    "which is not followed";

// A folder like /tmp, and beside it what another user would like us to overwrite.
class StickyFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        fs::create_directory(victimDir);
        writeText(victim, "precious\n");
    }

    TempDir dir;
    fs::path shared = dir.path() / "shared";
    fs::path victimDir = dir.path() / "victim";
    fs::path victim = victimDir / "passwd";
};

TEST_F(StickyFolder, planted_links_are_not_followed_and_their_targets_are_kept) {
    struct Case {
        const char* what;
        std::string plantedLink;  // made in the shared folder, pointing at `target`
        fs::path target;
        std::string written;  // the path the program is given
        std::string refused;  // what the refusal names
        std::string problem;
    };
    const std::string s = shared.string();
    const Case cases[] = {
        {"the file itself", s + "/values.csv", victim, s + "/values.csv", s + "/values.csv",
         " is a symbolic link, which is not followed"},
        {"a link to a file not there yet", s + "/run.mf4", victimDir / "created.mf4",
         s + "/run.mf4", s + "/run.mf4", " is a symbolic link, which is not followed"},
        {"the folder of the file", s + "/out", victimDir, s + "/out/passwd", s + "/out",
         kLinkInShared},
        {"a folder further below", s + "/sub/deeper", victimDir, s + "/sub/deeper/passwd",
         s + "/sub/deeper", kLinkInShared},
        {"a relative link", s + "/rel", fs::path("../victim"), s + "/rel/passwd", s + "/rel",
         kLinkInShared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(c.plantedLink).parent_path());
        fs::create_symlink(c.target, c.plantedLink);
        EXPECT_EQ(writeThrough(c.written), c.refused + c.problem);
        EXPECT_EQ(readFile(victim.string()), "precious\n");
        EXPECT_FALSE(fs::exists(victimDir / "created.mf4"));
        fs::remove(c.plantedLink);
    }
}

TEST_F(StickyFolder, a_file_of_ours_in_it_is_written_and_a_planted_one_refused) {
    EXPECT_EQ(writeThrough((shared / "fresh.csv").string()), "");
    EXPECT_EQ(readFile((shared / "fresh.csv").string()), "new");
    // A hard link to the victim, as another user can make without any right on the file.
    fs::create_hard_link(victim, shared / "linked.csv");
    EXPECT_EQ(
        writeThrough((shared / "linked.csv").string()),
        (shared / "linked.csv").string() + " has 2 hard links; a file written here must have one");
    EXPECT_EQ(readFile(victim.string()), "precious\n");
}

TEST_F(StickyFolder, a_folder_reached_through_a_link_there_is_refused_too) {
    fs::create_directory_symlink(victimDir, shared / "logs");
    OutputRefusal refusal;
    EXPECT_LT(xcptask::openOutputFolder((shared / "logs").string(), true, refusal), 0);
    EXPECT_EQ(refusal.sentence(), (shared / "logs").string() + kLinkInShared);
}

// As root, a link handed to another user (uid 65534) stands for a link that user planted.
TEST(OtherUsersLinks, a_link_of_another_user_is_not_followed) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user needs root";
    TempDir dir;
    const fs::path victim = dir.path() / "victim";
    fs::create_directory(victim);
    fs::create_directory_symlink(victim, dir.path() / "theirs");
    ASSERT_EQ(::lchown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
    const std::string refused = (dir.path() / "theirs").string() +
                                " is a symbolic link of another user (uid 65534), which is not "
                                "followed";
    EXPECT_EQ(writeThrough((dir.path() / "theirs" / "values.csv").string()), refused);
    OutputRefusal refusal;
    EXPECT_LT(xcptask::openOutputFolder((dir.path() / "theirs").string(), true, refusal), 0);
    EXPECT_EQ(refusal.sentence(), refused);
    EXPECT_TRUE(fs::is_empty(victim));
}

// Whether `path` or a folder above it is sticky and writable by everyone.
bool belowStickyFolder(fs::path path) {
    for (path = fs::absolute(path); !path.empty(); path = path.parent_path()) {
        struct stat s {};
        if (::stat(path.c_str(), &s) == 0 && (s.st_mode & S_ISVTX) && (s.st_mode & S_IWOTH)) {
            return true;
        }
        if (path == path.root_path()) break;
    }
    return false;
}

TEST(OwnLinks, a_linked_output_folder_of_our_own_still_works) {
    // Beside the test program: the system's temporary folder is itself sticky.
    std::string base = (fs::current_path() / "safe_output_XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const fs::path root = base;
    if (belowStickyFolder(root)) {
        fs::remove_all(root);
        GTEST_SKIP() << "the working folder lies below a sticky folder";
    }
    fs::create_directories(root / "real" / "logs");
    fs::create_directory_symlink(root / "real", root / "outputs");
    fs::create_directory_symlink("real/logs", root / "logs");
    EXPECT_EQ(writeThrough((root / "outputs" / "values.csv").string()), "");
    EXPECT_EQ(readFile((root / "real" / "values.csv").string()), "new");
    OutputRefusal refusal;
    const int folder = xcptask::openOutputFolder((root / "logs").string(), true, refusal);
    EXPECT_GE(folder, 0) << refusal.sentence();
    if (folder >= 0) ::close(folder);
    // A folder made on the way through the link lands where the link leads.
    const int made =
        xcptask::openOutputFolder((root / "outputs/new/deeper").string(), true, refusal);
    EXPECT_GE(made, 0) << refusal.sentence();
    if (made >= 0) ::close(made);
    EXPECT_TRUE(fs::is_directory(root / "real" / "new" / "deeper"));
    fs::remove_all(root);
}

TEST(WhatIsThere, only_a_regular_file_of_ours_with_one_link_is_taken) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        OutputOptions options;
        std::string sentence;  // "" when written
    };
    const std::string fifo = dir.file("values.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.write("old.csv", "an earlier run, longer than new\n");
    OutputOptions streaming;
    streaming.allowFifo = true;
    OutputOptions fresh;
    fresh.exclusive = true;
    const Case cases[] = {
        {"an earlier file of ours is cut and written", dir.file("old.csv"), {}, ""},
        {"a device", "/dev/full", {}, "/dev/full is not a regular file"},
        {"a folder", dir.directory(), {}, dir.directory() + " is not a regular file"},
        {"a FIFO where none is wanted", fifo, {}, fifo + " is not a regular file"},
        {"a FIFO that no one reads", fifo, streaming, fifo + " is a FIFO that no one reads"},
        {"a file that must be new", dir.file("old.csv"), fresh,
         dir.file("old.csv") + ": File exists"},
        {"a missing folder",
         dir.file("missing/values.csv"),
         {},
         dir.file("missing/values.csv") + ": No such file or directory"},
        {"a file as a folder",
         dir.file("old.csv") + "/values.csv",
         {},
         dir.file("old.csv") + "/values.csv: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writeThrough(c.path, c.options), c.sentence);
    }
    EXPECT_EQ(readFile(dir.file("old.csv")), "new");
}

TEST(WhatIsThere, a_file_of_another_user_is_refused) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
    TempDir dir;
    const std::string theirs = dir.write("theirs.csv", "their values\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(writeThrough(theirs), theirs + " belongs to another user (uid 65534)");
    EXPECT_EQ(readFile(theirs), "their values\n");
}

TEST(WhatIsThere, an_output_file_removes_only_what_it_made) {
    TempDir dir;
    OutputRefusal refusal;
    OutputOptions keep;
    keep.truncate = false;
    OutputFile made;
    ASSERT_TRUE(made.open(dir.file("picture.png"), keep, refusal)) << refusal.sentence();
    EXPECT_TRUE(made.created());
    EXPECT_TRUE(made.remove());
    EXPECT_FALSE(fs::exists(dir.file("picture.png")));
    dir.write("kept.png", "old picture");
    OutputFile there;
    ASSERT_TRUE(there.open(dir.file("kept.png"), keep, refusal)) << refusal.sentence();
    EXPECT_FALSE(there.created());
    EXPECT_EQ(readFile(dir.file("kept.png")), "old picture");
}

TEST(PrivateTempFolder, its_folder_is_unguessable_private_and_gone_afterwards) {
    TempDir dir;
    const char* before = ::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TMPDIR", dir.directory().c_str(), 1);
    std::string folder;
    {
        xcptask::PrivateTempFolder temp;
        std::string why;
        ASSERT_TRUE(temp.make("xcp_task_picture", why)) << why;
        folder = temp.path();
        EXPECT_EQ(fs::path(folder).parent_path(), dir.path());
        EXPECT_EQ(fs::path(folder).filename().string().rfind("xcp_task_picture_", 0), 0u);
        struct stat s {};
        ASSERT_EQ(::lstat(folder.c_str(), &s), 0);
        EXPECT_TRUE(S_ISDIR(s.st_mode));
        EXPECT_EQ(s.st_mode & 0777, 0700u);
        const int fd = temp.createFile("run.mf4", why);
        ASSERT_GE(fd, 0) << why;
        ::close(fd);
        EXPECT_LT(temp.createFile("run.mf4", why), 0) << "made new only";
    }
    if (before != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
