// Shared helpers of the configuration tests: temporary directories, the debug and table logs,
// and the reset of the process-wide model between tests.
#ifndef CONFIG_TEST_SUPPORT_H
#define CONFIG_TEST_SUPPORT_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/clean_state_test.h"
#include "tests/support/state_host_standin.h"
#include "tests/support/state_measurement_path.h"
#include "tests/support/temp_dir.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_internal.h"

namespace config_test {

namespace fs = std::filesystem;

using test_support::TempDir;

using test_support::readFile;

// The model is initialised once per process and never torn down by the tests: destroying a
// measlink object would empty tables that a test is still looking at.
inline measlink& model() {
    static measlink* instance = new measlink;
    return *instance;
}

// The fixture base of the configuration tests: the host stand-in and the library's state reset
// and checked around every test.
using ConfigTest = test_support::CleanStateTest<test_support::HostStandinState,
                                                test_support::MeasurementPathState>;

// Empties what the spec reader fills.
using measlink_internal::clearSpecContent;

inline void closeLogs() {
    appData.loggingEnabled = false;
    if (appData.logFile.is_open()) appData.logFile.close();
    if (appData.odtTableFile.is_open()) appData.odtTableFile.close();
    appData.logFile.clear();
    appData.odtTableFile.clear();
}

// Opens appData's debug log on a file and enables logging; text() gives what was written.
class DebugLog {
public:
    explicit DebugLog(const TempDir& dir) : path_((dir.path() / "debug.log").string()) {
        appData.logFile.open(path_, std::ios::binary | std::ios::trunc);
        appData.loggingEnabled = true;
    }
    std::string text() const {
        appData.logFile.flush();
        return readFile(path_);
    }

private:
    std::string path_;
};

// Opens appData's table log on a file; text() gives what was written.
class TableLog {
public:
    explicit TableLog(const TempDir& dir) : path_((dir.path() / "odt_table.txt").string()) {
        appData.odtTableFile.open(path_, std::ios::binary | std::ios::trunc);
    }
    std::string text() const { return readFile(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace config_test

#endif
