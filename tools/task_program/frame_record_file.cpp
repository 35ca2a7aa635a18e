#include "tools/task_program/frame_record_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace xcptask {

namespace fs = std::filesystem;

std::string frameDumpPathOfThisProcess() {
    return "/tmp/api_xcp_frame_daq_" + std::to_string(getpid()) + ".txt";
}

void FrameRecordFile::begin(const std::string& dumpPath) {
    dumpPath_ = dumpPath;
    std::error_code ec;
    const auto status = fs::symlink_status(dumpPath, ec);
    existedBefore_ = !ec && fs::exists(status);
    sizeBefore_ = existedBefore_ && fs::is_regular_file(status) ? fs::file_size(dumpPath, ec) : 0;
    if (ec) sizeBefore_ = 0;
}

bool FrameRecordFile::finish(const std::string& destination, std::string& error) {
    std::error_code ec;
    if (!existedBefore_) {
        fs::rename(dumpPath_, destination, ec);
        if (!ec) return true;
        if (ec != std::errc::cross_device_link) {
            error = "cannot move " + dumpPath_ + " to " + destination + ": " + ec.message();
            return false;
        }
    }
    // Copy what this run appended; a dump file that was there before is cut back to its size.
    std::ifstream in(dumpPath_, std::ios::binary);
    if (!in) {
        error = "cannot read " + dumpPath_ + ": " + std::strerror(errno);
        return false;
    }
    in.seekg(static_cast<std::streamoff>(sizeBefore_));
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + destination + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.write(buffer.data(), in.gcount());
    }
    out.close();
    if (!out) {
        error = "cannot write " + destination;
        return false;
    }
    in.close();
    if (existedBefore_) {
        fs::resize_file(dumpPath_, sizeBefore_, ec);
    } else {
        fs::remove(dumpPath_, ec);
    }
    return true;
}

}  // namespace xcptask
