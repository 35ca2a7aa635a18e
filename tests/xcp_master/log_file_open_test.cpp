// The log files of --log DIR in a folder where others may have planted files: links are not
// followed, files of other users and files with more than one link are refused, and a refusal
// leaves every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "xcp_master/log_file_open.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using xcptask::openLogFiles;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Logs {
    std::ofstream debug;
    std::ofstream table;
    bool open(const std::string& dir, std::string& why) {
        return openLogFiles(dir, {{"debug.log", &debug}, {"odt_table.log", &table}}, why);
    }
};

TEST(LogFileOpen, new_logs_are_created_and_old_ones_of_ours_cut_to_length_zero) {
    TempDir dir;
    dir.write("odt_table.log", "an old table\n");
    Logs logs;
    std::string why;
    ASSERT_TRUE(logs.open(dir.directory(), why)) << why;
    logs.debug << "debug line\n";
    logs.table << "table line\n";
    logs.debug.close();
    logs.table.close();
    EXPECT_TRUE(logs.debug.good() && logs.table.good());
    EXPECT_EQ(contents(dir.path() / "debug.log"), "debug line\n");
    EXPECT_EQ(contents(dir.path() / "odt_table.log"), "table line\n");
    struct stat status {};
    ASSERT_EQ(stat((dir.path() / "debug.log").c_str(), &status), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);
}

TEST(LogFileOpen, planted_files_are_refused_with_the_reason_and_nothing_is_changed) {
    struct Case {
        const char* what;
        const char* planted;  // debug.log or odt_table.log
        void (*plant)(const fs::path& at, const fs::path& victim);
        const char* reason;
    };
    const Case cases[] = {
        {"a link to another file", "debug.log",
         [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); },
         "is a symbolic link, which is not followed"},
        {"a link to a file that does not exist yet", "odt_table.log",
         [](const fs::path& at, const fs::path& victim) {
             fs::create_symlink(victim.string() + ".new", at);
         },
         "is a symbolic link, which is not followed"},
        {"a hard link to another file", "odt_table.log",
         [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); },
         "has 2 hard links; a log must have one"},
        {"a FIFO", "debug.log",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path victim = dir.path() / "victim.txt";
        std::ofstream(victim) << "precious\n";
        const fs::path logs = dir.path() / "logs";
        fs::create_directory(logs);
        // The other log is there with content of an earlier run: it must not be cut either.
        const char* other = std::string(c.planted) == "debug.log" ? "odt_table.log" : "debug.log";
        std::ofstream(logs / other) << "earlier run\n";
        c.plant(logs / c.planted, victim);
        Logs streams;
        std::string why;
        EXPECT_FALSE(streams.open(logs.string(), why));
        EXPECT_EQ(why, (logs / c.planted).string() + " " + c.reason);
        EXPECT_FALSE(streams.debug.is_open());
        EXPECT_FALSE(streams.table.is_open());
        EXPECT_EQ(contents(victim), "precious\n");
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
        EXPECT_EQ(contents(logs / other), "earlier run\n");
    }
}

TEST(LogFileOpen, a_file_of_another_user_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
    TempDir dir;
    const fs::path planted = dir.path() / "debug.log";
    std::ofstream(planted) << "another user's\n";
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    Logs logs;
    std::string why;
    EXPECT_FALSE(logs.open(dir.directory(), why));
    EXPECT_EQ(why, planted.string() + " belongs to another user (uid 65534)");
    EXPECT_EQ(contents(planted), "another user's\n");
}

TEST(LogFileOpen, a_missing_folder_is_named) {
    TempDir dir;
    Logs logs;
    std::string why;
    EXPECT_FALSE(logs.open(dir.file("missing"), why));
    EXPECT_EQ(why, dir.file("missing") + ": No such file or directory");
}

}  // namespace
