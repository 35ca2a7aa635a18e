#include "xcp_master/frame_record_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace xcptask {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDumpPrefix = "api_xcp_frame_daq_";

}  // namespace

std::string frameDumpPathOfThisProcess() {
    return "/tmp/" + std::string(kDumpPrefix) + std::to_string(getpid()) + ".txt";
}

std::vector<std::string> orphanedFrameDumps(const std::string& folder) {
    std::vector<std::string> orphans;
    std::error_code ec;
    const std::string prefix = kDumpPrefix;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            !name.ends_with(".txt")) {
            continue;
        }
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(digits));
        struct stat status {};
        if (pid == getpid() || ::lstat(it->path().c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        if (::kill(pid, 0) != 0 && errno == ESRCH) orphans.push_back(it->path().string());
    }
    return orphans;
}

bool FrameRecordFile::prepare(const std::string& destination, std::string& error) {
    destination_ = destination;
    createdDestination_ = false;
    int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
        createdDestination_ = fd >= 0;
    }
    if (fd < 0) {
        error = "cannot write the recording " + destination + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

void FrameRecordFile::abandon() {
    if (createdDestination_) {
        std::error_code ec;
        fs::remove(destination_, ec);
        createdDestination_ = false;
    }
}

void FrameRecordFile::begin(const std::string& dumpPath) {
    dumpPath_ = dumpPath;
    std::error_code ec;
    const auto status = fs::symlink_status(dumpPath, ec);
    existedBefore_ = !ec && fs::exists(status);
    sizeBefore_ = existedBefore_ && fs::is_regular_file(status) ? fs::file_size(dumpPath, ec) : 0;
    if (ec) sizeBefore_ = 0;
}

bool FrameRecordFile::finish(std::string& error) {
    const std::string kept = "; the frames are left in " + dumpPath_;
    std::error_code ec;
    if (!existedBefore_) {
        fs::rename(dumpPath_, destination_, ec);
        if (!ec) return true;
        if (ec != std::errc::cross_device_link) {
            error = "cannot move " + dumpPath_ + " to " + destination_ + ": " + ec.message() + kept;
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
    std::ofstream out(destination_, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + destination_ + ": " + std::strerror(errno) + kept;
        return false;
    }
    std::vector<char> buffer(1 << 16);
    while (in && out) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.write(buffer.data(), in.gcount());
    }
    out.close();
    if (!out) {
        const int why = errno;
        // Half a recording where the whole one was asked for would mislead a replay.
        fs::remove(destination_, ec);
        error = "cannot write " + destination_ + ": " + std::strerror(why) + kept;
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
