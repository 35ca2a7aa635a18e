// xcp_task's output files where others may have planted files, where the disk gives out or the
// program is killed, and its reports when data does not get through: logs that are links are
// refused before anything is measured; a recording into a folder that cannot take it is refused
// at once; a full disk under the recording, a frame queue at its bound and a send that fails are
// counted and reported, and the run says so in its exit code.
//
// Some cases run the programs in a private mount or network namespace (unshare -r), to give them
// a small file system or a route that refuses; they are skipped where the machine does not allow
// it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/task_program/task_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using std::chrono::milliseconds;

bool namespacesAllowed(const char* flags) {
    static std::map<std::string, bool> known;
    auto [it, added] = known.emplace(flags, false);
    if (added) {
        Subprocess probe({"/usr/bin/unshare", flags, "/bin/true"}, "/dev/null", "/dev/null");
        it->second = probe.wait(milliseconds(10000)) == 0;
    }
    return it->second;
}

std::string dumpPathOf(pid_t pid) {
    return "/tmp/api_xcp_frame_daq_" + std::to_string(pid) + ".txt";
}

// Records of the replay format in `text`: a count line, then the bytes sixteen a line. -1 when
// the text does not end with a whole record.
long wholeRecords(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    long records = 0;
    while (std::getline(in, line)) {
        const size_t count = std::stoul(line);
        for (size_t i = 0; i < (count + 15) / 16; ++i) {
            if (!std::getline(in, line)) return -1;
        }
        ++records;
    }
    return records;
}

class HostileFiles : public TaskRun {
protected:
    // xcp_task on the simulator's spec file, as the last command of a shell script run with
    // `unshare flags`; the script's lines before it prepare the namespace.
    void startInNamespace(const char* flags, const std::string& prepare,
                          const std::vector<std::string>& args) {
        std::string command = prepare + "\nexec " + XCP_TASK_PATH + " " + spec().string() +
                              " --task-name " + freshTaskName() + " --display none";
        for (const std::string& a : args) command += " '" + a + "'";
        task = std::make_unique<Subprocess>(
            std::vector<std::string>{"/usr/bin/unshare", flags, "/bin/sh", "-c", command},
            (dir / "task.out").string(), (dir / "task.err").string());
    }
};

TEST_F(HostileFiles, a_planted_log_link_is_refused_and_its_target_kept) {
    startSimulator();
    const fs::path victim = dir / "someone_elses.txt";
    writeFile(victim, "precious\n");
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    fs::create_symlink(victim, logs / "debug.log");
    startMeasuring({"--duration", "1", "--log", logs.string()});
    EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: cannot open the logs in " + logs.string() + ": " +
                               (logs / "debug.log").string() +
                               " is a symbolic link, which is not followed\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(Subprocess::read(victim.string()), "precious\n");
    EXPECT_FALSE(fs::exists(logs / "odt_table.log"));
    EXPECT_EQ(task->out().find("summary:"), std::string::npos) << "nothing was measured";
}

TEST_F(HostileFiles, a_recording_into_a_folder_that_cannot_take_it_is_refused_before_measuring) {
    startSimulator();
    writeFile(dir / "a_file", "");
    struct Case {
        std::string record;
        std::string reason;
    };
    const Case cases[] = {
        {(dir / "missing" / "frames.rec").string(), "No such file or directory"},
        {(dir / "a_file" / "frames.rec").string(), "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const auto start = std::chrono::steady_clock::now();
        startMeasuring({"--duration", "5", "--record", c.record});
        EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_NE(task->err().find("xcp_task: cannot write the recording " + c.record + ": " +
                                   c.reason + "\n"),
                  std::string::npos)
            << taskOutput();
        EXPECT_EQ(task->out().find("summary:"), std::string::npos) << "nothing was measured";
        EXPECT_FALSE(fs::exists(dumpPathOf(task->pid())));
    }
    if (!namespacesAllowed("-rm"))
        GTEST_SKIP() << "no private mount namespace for a read-only folder";
    const fs::path readOnly = dir / "read_only";
    fs::create_directory(readOnly);
    const std::string record = (readOnly / "frames.rec").string();
    startInNamespace("-rm",
                     "mount --bind " + readOnly.string() + " " + readOnly.string() +
                         " && mount -o remount,ro,bind " + readOnly.string() + " || exit 99",
                     {"--duration", "5", "--record", record});
    EXPECT_EQ(finishTask(milliseconds(30000)), 3) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: cannot write the recording " + record +
                               ": Read-only file system\n"),
              std::string::npos)
        << taskOutput();
}

TEST_F(HostileFiles, a_killed_run_leaves_its_frames_only_where_the_next_run_names_them) {
    // The killed master's session gives way to the next one after 0.2 s of silence.
    startSimulator({"--takeover-after", "0.2"});
    const fs::path record = dir / "frames.rec";
    startMeasuring({"--duration", "30", "--record", record.string()});
    waitUntilMeasuring();
    const pid_t killed = task->pid();
    task->signal(SIGKILL);
    ASSERT_EQ(finishTask(milliseconds(10000)), 128 + SIGKILL);
    const std::string orphan = dumpPathOf(killed);
    ASSERT_TRUE(fs::exists(orphan));
    std::this_thread::sleep_for(milliseconds(300));
    startMeasuring({"--duration", "0.5", "--record", record.string()});
    EXPECT_EQ(finishTask(milliseconds(30000)), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: an earlier run that was stopped without its end left "
                               "recorded frames in " +
                               orphan + " (its process has ended)"),
              std::string::npos)
        << taskOutput();
    EXPECT_GT(wholeRecords(Subprocess::read(record.string())), 0);
    fs::remove(orphan);
}

TEST_F(HostileFiles, a_full_disk_under_the_recording_is_counted_and_the_run_says_it_is_incomplete) {
    if (!namespacesAllowed("-rm")) GTEST_SKIP() << "no private mount namespace for a small disk";
    startSimulator();
    const fs::path small = dir / "small";
    fs::create_directory(small);
    const fs::path record = dir / "frames.rec";
    // The dump file of the shell that becomes xcp_task lies on a file system of 64 KiB.
    startInNamespace("-rm",
                     "mount -t tmpfs -o size=64k tmpfs " + small.string() + " || exit 99\n" +
                         "dump=/tmp/api_xcp_frame_daq_$$.txt; : > " + small.string() +
                         "/dump && : > $dump && mount --bind " + small.string() +
                         "/dump $dump || exit 99",
                     {"--duration", "2", "--record", record.string()});
    const int code = finishTask(milliseconds(30000));
    fs::remove(dumpPathOf(task->pid()));
    ASSERT_NE(code, 99) << "the namespace could not be prepared: " << taskOutput();
    EXPECT_EQ(code, 5) << taskOutput();
    const std::string out = task->out();
    const double notRecorded = summaryFigure(out, "frames not recorded");
    EXPECT_GT(notRecorded, 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: data was lost: the recording " + record.string() +
                               " is incomplete: "),
              std::string::npos)
        << taskOutput();
    // Whole records only, and every frame either in them or counted.
    const long records = wholeRecords(Subprocess::read(record.string()));
    EXPECT_GT(records, 0);
    EXPECT_EQ(static_cast<double>(records) + notRecorded, summaryFigure(out, "frames"))
        << taskOutput();
}

TEST_F(HostileFiles, a_copy_that_fails_at_the_destination_names_where_the_frames_are) {
    if (!namespacesAllowed("-rm")) GTEST_SKIP() << "no private mount namespace for a small disk";
    startSimulator();
    const fs::path tiny = dir / "tiny";
    fs::create_directory(tiny);
    const std::string record = (tiny / "frames.rec").string();
    startInNamespace("-rm", "mount -t tmpfs -o size=8k tmpfs " + tiny.string() + " || exit 99",
                     {"--duration", "1", "--record", record});
    const int code = finishTask(milliseconds(30000));
    const std::string dump = dumpPathOf(task->pid());
    const bool kept = fs::exists(dump);
    const long records = kept ? wholeRecords(Subprocess::read(dump)) : 0;
    fs::remove(dump);
    ASSERT_NE(code, 99) << "the namespace could not be prepared: " << taskOutput();
    EXPECT_EQ(code, 5) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: cannot write " + record +
                               ": No space left on device; the frames are left in " + dump + "\n"),
              std::string::npos)
        << taskOutput();
    EXPECT_TRUE(kept);
    EXPECT_EQ(static_cast<double>(records), summaryFigure(task->out(), "frames")) << taskOutput();
}

}  // namespace

namespace {

// Reads a FIFO only from `after` on, at most `chunk` bytes every `pause`, until finish(); then
// whatever is left.
class SlowReader {
public:
    SlowReader(const fs::path& fifo, milliseconds after, size_t chunk = 65536,
               milliseconds pause = milliseconds(0)) {
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this, after, chunk, pause] {
            std::this_thread::sleep_for(after);
            char buffer[65536];
            while (!done_) {
                pollfd watch{fd_, POLLIN, 0};
                if (::poll(&watch, 1, 20) > 0 &&
                    ::read(fd_, buffer, std::min(chunk, sizeof buffer)) > 0) {
                    ++reads_;
                    std::this_thread::sleep_for(pause);
                }
            }
            while (::read(fd_, buffer, sizeof buffer) > 0) ++reads_;
        });
    }
    ~SlowReader() {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool opened() const { return fd_ >= 0; }
    void finish() { done_ = true; }

private:
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<long> reads_{0};
    std::thread thread_;
};

// The worker is held up (its value output blocks on a FIFO nobody reads yet) while the slave
// floods: the frame queue reaches its bound, refuses frames and counts them, and the run ends
// with its summary and the data-lost code.
TEST_F(HostileFiles, a_flood_against_a_stalled_worker_ends_in_counted_refusals_and_a_summary) {
    startSimulator({"--spec-bench-list", "--rate", "100000"});
    const fs::path fifo = dir / "values.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SlowReader reader(fifo, milliseconds(1200));
    ASSERT_TRUE(reader.opened());
    startMeasuring({"--duration", "2", "--csv", fifo.string(), "--queue-limit", "1"});
    const int code = finishTask(milliseconds(40000));
    reader.finish();
    EXPECT_EQ(code, 5) << taskOutput();
    const std::string out = task->out();
    const double refused = summaryFigure(out, "frames refused");
    EXPECT_GT(refused, 0) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "threads left"), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: data was lost: "), std::string::npos) << taskOutput();
    EXPECT_NE(task->err().find(" frames refused by the frame queue (bound 1 MiB, or no memory "
                               "left)"),
              std::string::npos)
        << taskOutput();
}

}  // namespace

namespace {

class SendFailure : public HostileFiles {};

// The route to the slave starts refusing while DAQ runs: the next command cannot be sent, and
// the run ends at once with the lost-connection code and the stack's send result, instead of
// waiting for an answer that cannot come.
TEST_F(SendFailure, a_command_that_cannot_be_sent_is_reported_as_such) {
    if (!namespacesAllowed("-rn")) GTEST_SKIP() << "no private network namespace";
    const std::string simOut = (dir / "ns_sim.out").string();
    const std::string script =
        "ip link set lo up || exit 99\n" + std::string(ECU_SIM_PATH) +
        " --bind 127.0.0.2 --port 0 --duration 30 --a2l " + a2l().string() + " --spec " +
        spec().string() + " > " + simOut +
        " 2>&1 &\n"
        "i=0; while ! grep -qE '^listening on [0-9]+(\\.[0-9]+){3}:[0-9]+$' " +
        simOut + "; do sleep 0.02; i=$((i+1)); [ $i -gt 500 ] && exit 98; done\n" + XCP_TASK_PATH +
        " " + spec().string() + " --task-name " + freshTaskName() +
        " --display none --duration 20 &\n"
        "task=$!\n"
        "sleep 1.5\n"
        "ip route add prohibit 127.0.0.2 table local || exit 99\n"
        "wait $task; code=$?; kill %1; exit $code\n";
    const auto start = std::chrono::steady_clock::now();
    task = std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script},
        (dir / "task.out").string(), (dir / "task.err").string());
    const int code = finishTask(milliseconds(40000));
    ASSERT_LT(code, 98) << "the namespace could not be prepared: " << taskOutput();
    EXPECT_EQ(code, 4) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: lost connection: GET_STATUS could not be sent: the XCP "
                               "stack's send failed with code -9"),
              std::string::npos)
        << taskOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace

namespace {

// The worker is slowed down (its value output is a FIFO read 4 KiB every 10 ms) and far behind
// when the run stops: it decodes for the drain time of 5 s, then what is still queued is dropped,
// counted and reported (it used to be thrown away in silence).
TEST_F(HostileFiles, frames_still_queued_when_the_worker_stops_are_counted_and_reported) {
    startSimulator({"--spec-bench-list", "--rate", "50000"});
    const fs::path fifo = dir / "values.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SlowReader reader(fifo, milliseconds(0), 4096, milliseconds(10));
    ASSERT_TRUE(reader.opened());
    startMeasuring({"--duration", "1", "--csv", fifo.string()});
    const int code = finishTask(milliseconds(40000));
    reader.finish();
    EXPECT_EQ(code, 5) << taskOutput();
    const std::string out = task->out();
    EXPECT_GT(summaryFigure(out, "frames dropped at stop"), 0) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "frames refused"), 0) << taskOutput();
    EXPECT_NE(task->err().find(" frames still queued and not decoded when the worker stopped"),
              std::string::npos)
        << taskOutput();
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

// The same flood with the default bound of 256 MiB, but in 64 MiB of address space: the queue's
// allocations fail long before the bound; the frames are refused and counted all the same, and
// the run ends with its summary instead of an abort. (Whether the stack could still keep the
// answer to the stop command in the little memory left decides between codes 4 and 5.)
TEST_F(HostileFiles, a_flood_in_limited_memory_ends_in_counted_refusals_and_a_summary) {
    if (kSanitized) GTEST_SKIP() << "address space limits do not apply under the sanitizers";
    startSimulator({"--spec-bench-list", "--rate", "200000"});
    const fs::path fifo = dir / "values.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SlowReader reader(fifo, milliseconds(2500));
    ASSERT_TRUE(reader.opened());
    const std::string command = "ulimit -v 65536 || exit 99\nexec " + std::string(XCP_TASK_PATH) +
                                " " + spec().string() + " --task-name " + freshTaskName() +
                                " --display none --duration 2 --csv " + fifo.string();
    task = std::make_unique<Subprocess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                        (dir / "task.out").string(), (dir / "task.err").string());
    const int code = finishTask(milliseconds(40000));
    reader.finish();
    ASSERT_NE(code, 99) << taskOutput();
    EXPECT_TRUE(code == 4 || code == 5) << taskOutput();
    const std::string out = task->out();
    EXPECT_GT(summaryFigure(out, "frames refused"), 0) << taskOutput();
    EXPECT_EQ(summaryFigure(out, "threads left"), 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: data was lost: "), std::string::npos) << taskOutput();
}

}  // namespace
