// xcp_task --a2l-from-slave: the A2L file uploaded from the simulator, its copy kept beside the
// outputs (or where --a2l-copy says, by the logs' no-follow rule), and the run measured by it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>

#include "tests/support/csv_file.h"
#include "tests/task_program/task_run_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each (list, name)'s values in CSV order, with its unit: the simulator restarts its clock when
// DAQ starts, so two runs of the same lists measure the same values sample by sample.
struct Series {
    std::vector<std::string> values;
    std::string unit;
};
std::map<std::pair<int, std::string>, Series> seriesOf(const fs::path& csv) {
    std::map<std::pair<int, std::string>, Series> series;
    for (const test_support::CsvRow& row : test_support::readValueCsv(csv.string())) {
        Series& s = series[{row.daq, row.name}];
        s.values.push_back(row.value);
        s.unit = row.unit;
    }
    return series;
}

class A2lFromSlave : public TaskRun {
protected:
    // The simulator's spec file, naming an A2L file that is not there.
    fs::path specWithoutA2l() {
        std::string text = readWhole(spec());
        text.replace(text.find("ecu.a2l"), 7, "absent.a2l");
        const fs::path path = dir / "slave.spc";
        writeFile(path, text);
        return path;
    }
};

TEST_F(A2lFromSlave, the_copy_is_the_slaves_file_and_the_run_measures_as_with_the_file_given) {
    startSimulator({});
    const fs::path fromSlave = dir / "from_slave.csv";
    startTask({specWithoutA2l().string(), "--task-name", freshTaskName(), "--a2l-from-slave",
               "--duration", "0.5", "--display", "none", "--csv", fromSlave.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    const fs::path copy = dir / "from_slave.a2l";
    const std::string slaveFile = readWhole(a2l());
    EXPECT_EQ(readWhole(copy), slaveFile);
    EXPECT_NE(
        task->err().find("xcp_task: the slave's A2L file (" + std::to_string(slaveFile.size()) +
                         " bytes) is kept in " + copy.string() + "\n"),
        std::string::npos)
        << taskOutput();
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    const fs::path given = dir / "given.csv";
    startTask({spec().string(), "--task-name", freshTaskName(), "--duration", "0.5", "--display",
               "none", "--csv", given.string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_EQ(readWhole(given).substr(0, 28), readWhole(fromSlave).substr(0, 28));
    const auto a = seriesOf(fromSlave);
    const auto b = seriesOf(given);
    ASSERT_EQ(a.size(), 9u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [key, series] : a) {
        const auto other = b.find(key);
        ASSERT_NE(other, b.end()) << key.second;
        EXPECT_EQ(series.unit, other->second.unit) << key.second;
        const size_t common = std::min(series.values.size(), other->second.values.size());
        ASSERT_GE(common, 3u) << key.second;
        for (size_t i = 0; i < common; ++i) {
            ASSERT_EQ(series.values[i], other->second.values[i]) << key.second << " sample " << i;
        }
    }
}

TEST_F(A2lFromSlave, the_copy_goes_where_a2l_copy_says_and_never_through_a_link) {
    startSimulator({});
    const fs::path target = dir / "elsewhere.txt";
    writeFile(target, "kept\n");
    const fs::path link = dir / "copy.a2l";
    fs::create_symlink(target, link);
    startTask({specWithoutA2l().string(), "--task-name", freshTaskName(), "--a2l-from-slave",
               "--a2l-copy", link.string(), "--duration", "0.3", "--display", "none"});
    EXPECT_EQ(finishTask(), 3) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: cannot keep the copy of the slave's A2L file: " +
                               link.string() + " is a symbolic link"),
              std::string::npos)
        << taskOutput();
    EXPECT_EQ(readWhole(target), "kept\n");
    EXPECT_EQ(task->out().find("summary:"), std::string::npos);

    const fs::path copy = dir / "sub" / "mine.a2l";
    fs::create_directories(copy.parent_path());
    startTask({specWithoutA2l().string(), "--task-name", freshTaskName(), "--a2l-from-slave",
               "--a2l-copy", copy.string(), "--duration", "0.3", "--display", "none"});
    EXPECT_EQ(finishTask(), 0) << taskOutput();
    EXPECT_EQ(readWhole(copy), readWhole(a2l()));

    // The A2L file comes from one place only.
    startTask({spec().string(), "--a2l-from-slave", "--a2l", a2l().string()});
    EXPECT_EQ(finishTask(), 2) << taskOutput();
}

// A large file (32 MiB, most of it a comment) takes the upload seconds; a stop ends it at once.
TEST_F(A2lFromSlave, a_stop_during_the_upload_is_honoured_at_once) {
    // The simulator's own files first; then a simulator that serves the large one in its place.
    startSimulator({});
    std::string text = readWhole(a2l());
    text.insert(text.find("ASAP2_VERSION"), "/*" + std::string(32 << 20, '.') + "*/\n");
    const fs::path big = dir / "big.a2l";
    writeFile(big, text);
    sim = std::make_unique<Subprocess>(
        std::vector<std::string>{ECU_SIM_PATH, "--port", "0", "--serve-a2l", big.string(),
                                 "--duration", "60"},
        (dir / "big_sim.out").string(), (dir / "big_sim.err").string());
    std::string failure;
    port = test_support::waitForListeningPort(*sim, std::chrono::seconds(20), failure);
    ASSERT_NE(port, 0) << failure;
    std::string spec2 = readWhole(spec());
    const size_t colon = spec2.find("127.0.0.1:") + 10;
    spec2.replace(colon, spec2.find('\n', colon) - colon, std::to_string(port));
    writeFile(dir / "big.spc", spec2);
    const fs::path copy = dir / "big_copy.a2l";
    startTask({(dir / "big.spc").string(), "--task-name", freshTaskName(), "--a2l-from-slave",
               "--a2l-copy", copy.string(), "--duration", "1", "--display", "none"});
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_FALSE(task->wait(milliseconds(0)).has_value()) << taskOutput();
    task->signal(SIGINT);
    const auto stopped = std::chrono::steady_clock::now();
    const std::optional<int> code = task->wait(milliseconds(5000));
    ASSERT_TRUE(code.has_value()) << taskOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(2000));
    EXPECT_EQ(*code, 0) << taskOutput();
    EXPECT_NE(task->err().find("xcp_task: stopping on SIGINT\n"), std::string::npos)
        << taskOutput();
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace testing_support
