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

#include "xcp_daq/measlink.h"

namespace logs_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "xcp_daq_logs_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The frame dump file of this process.
inline std::string frameDumpPath() {
    return "/tmp/api_xcp_frame_daq_" + std::to_string(::getpid()) + ".txt";
}

template <typename Stream>
void closeAndClear(Stream& stream) {
    if (stream.is_open()) stream.close();
    stream.clear();
}

// Closes every stream that these tests open and clears their flags and the logging switch.
inline void resetStreams() {
    closeAndClear(appData.logFile);
    closeAndClear(appData.odtTableFile);
    closeAndClear(appData.frameReadFile);
    appData.loggingEnabled = false;
}

}  // namespace logs_test

#endif
