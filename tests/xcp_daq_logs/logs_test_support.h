// Shared helpers of the log, frame dump and replay tests: temporary directories, whole-file reads,
// and putting the file streams of appData back to their state at load.
#ifndef XCP_DAQ_LOGS_TEST_SUPPORT_H
#define XCP_DAQ_LOGS_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "tests/support/clean_state_test.h"
#include "tests/support/state_host_standin.h"
#include "tests/support/state_measlink.h"
#include "tests/support/state_measurement_path.h"
#include "tests/support/temp_dir.h"
#include "xcp_daq/measlink.h"

namespace logs_test {

namespace fs = std::filesystem;

using test_support::TempDir;

using test_support::readFile;

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The frame dump file of this process.
inline std::string frameDumpPath() {
    return "/tmp/api_xcp_frame_daq_" + std::to_string(::getpid()) + ".txt";
}

using test_support::closeAndClear;

// Closes every stream that these tests open and clears their flags and the logging switch.
inline void resetStreams() { test_support::closeLogStreams(); }

// The fixture bases: through the shared library, as a host task sees it (log_files_test), and
// from inside with the host stand-in (frame_recorder_test, which links measlink_testing).
using LibraryTest = test_support::CleanStateTest<test_support::MeasurementLibraryState>;
using WhiteBoxTest = test_support::CleanStateTest<test_support::HostStandinState,
                                                  test_support::MeasurementPathState>;

}  // namespace logs_test

#endif
