// xcp_task's outputs where another user may have planted links, in folders it cannot write, and
// on a disk that fills up while it measures: every output option refuses a planted link with the
// reason and leaves the link's target untouched; the user's own linked folder still works; --plot
// is checked before the slave is connected and draws from a private temporary folder; a full disk
// under --csv or --mdf is told when it happens, the other outputs go on and the run ends with the
// data-lost code.
//
// The read-only folders and the small disk are made in a private mount namespace (unshare -rm);
// those cases are skipped where the machine does not allow it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "tests/task_program/task_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using std::chrono::milliseconds;

bool namespacesAllowed() {
    static const bool allowed = [] {
        Subprocess probe({"/usr/bin/unshare", "-rm", "/bin/true"}, "/dev/null", "/dev/null");
        return probe.wait(milliseconds(10000)) == 0;
    }();
    return allowed;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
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

const std::string kLinkInShared =
    " is a symbolic link in or below a folder that everyone may write to (sticky, like /tmp), "
    "which is not followed";
const std::string kLinkItself = " is a symbolic link, which is not followed";

class OutputFiles : public TaskRun {
protected:
    void SetUp() override {
        TaskRun::SetUp();
        shared = dir / "shared";
        victimDir = dir / "victim";
        victim = victimDir / "passwd";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        fs::create_directory(victimDir);
        writeFile(victim, "precious\n");
    }

    // xcp_task on the simulator's spec file as the last command of a shell script run with
    // `unshare -rm`; the script's lines before it prepare the namespace.
    void startInNamespace(const std::string& prepare, const std::vector<std::string>& args) {
        std::string command = prepare + "\nexec " + XCP_TASK_PATH + " " + spec().string() +
                              " --task-name " + freshTaskName() + " --display none";
        for (const std::string& a : args) command += " '" + a + "'";
        task = std::make_unique<Subprocess>(
            std::vector<std::string>{"/usr/bin/unshare", "-rm", "/bin/sh", "-c", command},
            (dir / "task.out").string(), (dir / "task.err").string());
    }

    void expectVictimUntouched() {
        EXPECT_EQ(Subprocess::read(victim.string()), "precious\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(victimDir), fs::directory_iterator()), 1);
    }

    fs::path shared;  // like /tmp
    fs::path victimDir;
    fs::path victim;
};

TEST_F(OutputFiles, every_output_refuses_a_link_planted_in_a_shared_folder) {
    startSimulator();
    const std::string s = shared.string();
    struct Case {
        std::string option;
        std::string value;
        std::string link;  // planted in the shared folder
        fs::path target;
        std::string message;
    };
    const Case cases[] = {
        {"--csv", s + "/values.csv", s + "/values.csv", victim,
         "cannot write the CSV file: " + s + "/values.csv" + kLinkItself},
        {"--csv", s + "/out/values.csv", s + "/out", victimDir,
         "cannot write the CSV file: " + s + "/out" + kLinkInShared},
        {"--mdf", s + "/run.mf4", s + "/run.mf4", victimDir / "run.mf4",
         "cannot write the MDF file: cannot create: " + s + "/run.mf4" + kLinkItself},
        {"--record", s + "/frames.rec", s + "/frames.rec", victim,
         "cannot write the recording: " + s + "/frames.rec" + kLinkItself},
        {"--record", s + "/run.rec", s + "/run.rec.measurements", victim,
         "cannot write the measurement list: " + s + "/run.rec.measurements" + kLinkItself},
        {"--plot", s + "/run.png", s + "/run.png", victim,
         "cannot write the picture: " + s + "/run.png" + kLinkItself},
        {"--log", s + "/logs", s + "/logs", victimDir,
         "cannot open the logs in " + s + "/logs: " + s + "/logs" + kLinkInShared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        fs::create_symlink(c.target, c.link);
        startMeasuring({"--duration", "0.3", c.option, c.value});
        EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
        EXPECT_NE(task->err().find("xcp_task: " + c.message + "\n"), std::string::npos)
            << taskOutput();
        EXPECT_EQ(task->out().find("summary:"), std::string::npos) << "refused before measuring";
        expectVictimUntouched();
        fs::remove(c.link);
    }
}

TEST_F(OutputFiles, a_link_of_another_user_is_not_followed) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user needs root";
    startSimulator();
    const fs::path theirs = dir / "theirs";
    fs::create_directory_symlink(victimDir, theirs);
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
    const std::string refused =
        theirs.string() + " is a symbolic link of another user (uid 65534), which is not followed";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--log", theirs.string()}, "cannot open the logs in " + theirs.string() + ": " + refused},
        {{"--csv", (theirs / "values.csv").string()}, "cannot write the CSV file: " + refused},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> all = {"--duration", "0.3"};
        all.insert(all.end(), args.begin(), args.end());
        startMeasuring(all);
        EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
        EXPECT_NE(task->err().find("xcp_task: " + message + "\n"), std::string::npos)
            << taskOutput();
        expectVictimUntouched();
    }
}

TEST_F(OutputFiles, the_users_own_linked_output_folder_still_works) {
    // Beside the test program: the system's temporary folder is itself sticky.
    std::string base = (fs::current_path() / "own_links_XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const fs::path root = base;
    if (belowStickyFolder(root)) {
        fs::remove_all(root);
        GTEST_SKIP() << "the working folder lies below a sticky folder";
    }
    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "real", root / "outputs");
    startSimulator();
    startMeasuring({"--duration", "0.5", "--csv", (root / "outputs" / "values.csv").string(),
                    "--log", (root / "outputs" / "logs").string(), "--record",
                    (root / "outputs" / "run.rec").string()});
    EXPECT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_EQ(Subprocess::read((root / "real" / "values.csv").string())
                  .rfind("time_ns,daq,name,value,unit\n", 0),
              0u);
    EXPECT_TRUE(fs::is_regular_file(root / "real" / "logs" / "debug.log"));
    EXPECT_TRUE(fs::is_regular_file(root / "real" / "run.rec.measurements"));
    fs::remove_all(root);
}

TEST_F(OutputFiles, a_picture_that_cannot_be_written_is_refused_before_measuring) {
    startSimulator();
    const std::string picture = (dir / "missing" / "run.png").string();
    const auto start = std::chrono::steady_clock::now();
    startMeasuring({"--duration", "5", "--plot", picture});
    EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(task->err().find("xcp_task: cannot write the picture " + picture +
                               ": No such file or directory\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(task->out().find("summary:"), std::string::npos) << "nothing was measured";
}

// The MDF file that --plot draws from without --mdf lies in a folder of the run's own, made by
// mkdtemp in $TMPDIR (here a shared folder), where no planted name can catch it; both go after.
TEST_F(OutputFiles, the_temporary_mdf_file_of_plot_lies_in_a_private_folder) {
    startSimulator();
    const char* before = ::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TMPDIR", shared.c_str(), 1);
    startMeasuring({"--duration", "1.5", "--plot", (dir / "run.png").string()});
    if (before != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    waitUntilMeasuring();
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(shared)) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u) << taskOutput();
    EXPECT_EQ(made[0].filename().string().rfind("xcp_task_picture_", 0), 0u);
    EXPECT_NE(made[0].filename().string(),
              "xcp_task_picture_" + std::to_string(task->pid()) + ".mf4");
    struct stat folder {};
    ASSERT_EQ(::lstat(made[0].c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(made[0] / "run.mf4"));
    const int code = finishTask(milliseconds(60000));
    // Without the plotting library the drawing fails; the folder goes all the same.
    if (code != 0) {
        EXPECT_NE(task->err().find("xcp_task: drawing the picture "), std::string::npos)
            << taskOutput();
    }
    EXPECT_TRUE(fs::is_empty(shared)) << taskOutput();
}

TEST_F(OutputFiles, a_read_only_folder_is_told_with_its_reason) {
    if (!namespacesAllowed()) GTEST_SKIP() << "no private mount namespace for a read-only folder";
    startSimulator();
    const fs::path readOnly = dir / "read_only";
    fs::create_directory(readOnly);
    const std::string mountReadOnly = "mount --bind " + readOnly.string() + " " +
                                      readOnly.string() + " && mount -o remount,ro,bind " +
                                      readOnly.string() + " || exit 99";
    const std::string r = readOnly.string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--csv", r + "/values.csv"},
         "cannot write the CSV file " + r + "/values.csv: Read-only file system"},
        {{"--log", r + "/logs"},
         "cannot open the logs in " + r + "/logs: " + r + "/logs: Read-only file system"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> all = {"--duration", "0.3"};
        all.insert(all.end(), args.begin(), args.end());
        startInNamespace(mountReadOnly, all);
        EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
        EXPECT_NE(task->err().find("xcp_task: " + message + "\n"), std::string::npos)
            << taskOutput();
    }
}

// A disk of 64 KiB under one output fills while the run measures at a high rate.
class FullDisk : public OutputFiles {
protected:
    // Starts the run with `full` (an option and its file name in the small disk's folder) and
    // the other outputs on the real disk; returns once the failure was told, checking that the
    // run still measured then.
    void measureUntilTold(const std::vector<std::string>& args, const std::string& told) {
        // A rate that fills the small disk within a second yet that a sanitizer build decodes
        // without falling behind.
        startSimulator({"--spec-bench-list", "--rate", "20000"});
        fs::create_directory(small());
        std::vector<std::string> all = {"--duration", "3"};
        all.insert(all.end(), args.begin(), args.end());
        startInNamespace("mount -t tmpfs -o size=64k tmpfs " + small().string() + " || exit 99",
                         all);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (task->err().find(told) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << taskOutput();
            ASSERT_FALSE(task->wait(milliseconds(10)).has_value())
                << "the run ended before it told of the failure: " << taskOutput();
        }
        EXPECT_EQ(task->out().find("summary:"), std::string::npos) << "told while measuring";
        const int code = finishTask(milliseconds(40000));
        ASSERT_NE(code, 99) << "the namespace could not be prepared: " << taskOutput();
        EXPECT_EQ(code, 5) << taskOutput();
        EXPECT_EQ(occurrences(task->err(), told), 1u) << taskOutput();
    }

    fs::path small() const { return dir / "small"; }
};

TEST_F(FullDisk, under_the_csv_file_is_told_at_once_and_the_mdf_file_goes_on) {
    if (!namespacesAllowed()) GTEST_SKIP() << "no private mount namespace for a small disk";
    const std::string csv = (small() / "values.csv").string();
    const fs::path mdf = dir / "run.mf4";
    measureUntilTold({"--csv", csv, "--mdf", mdf.string()},
                     "xcp_task: writing the CSV file " + csv +
                         " failed: No space left on device; the values after it are lost, the "
                         "other outputs go on\n");
    EXPECT_NE(task->err().find("xcp_task: data was lost: the CSV file " + csv +
                               " is incomplete: a write failed (No space left on device)"),
              std::string::npos)
        << taskOutput();
    // The MDF file was finished, and holds far more than the small disk could.
    EXPECT_EQ(Subprocess::read(mdf.string()).substr(0, 8), "MDF     ");
    EXPECT_GT(fs::file_size(mdf), 4 * 65536u);
}

TEST_F(FullDisk, under_the_mdf_file_is_told_at_once_and_the_csv_file_goes_on) {
    if (!namespacesAllowed()) GTEST_SKIP() << "no private mount namespace for a small disk";
    const std::string mdf = (small() / "run.mf4").string();
    const fs::path csv = dir / "values.csv";
    measureUntilTold({"--mdf", mdf, "--csv", csv.string()},
                     "xcp_task: writing the MDF file failed: cannot write " + mdf +
                         ": No space left on device; the values after it are lost, the other "
                         "outputs go on\n");
    EXPECT_NE(task->err().find("xcp_task: data was lost: the MDF file " + mdf +
                               " is incomplete: a write failed"),
              std::string::npos)
        << taskOutput();
    // Every value is in the CSV file: one line each after the header.
    const std::string lines = Subprocess::read(csv.string());
    EXPECT_EQ(static_cast<double>(occurrences(lines, "\n") - 1),
              summaryFigure(task->out(), "values"))
        << taskOutput();
}

}  // namespace
