#include "xcp_master/frame_record_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
    OutputOptions options;
    options.truncate = false;  // a file that is there stays as it is until the frames come
    OutputRefusal refusal;
    if (!file_.open(destination, options, refusal)) {
        error = refusal.after("cannot write the recording");
        return false;
    }
    createdDestination_ = file_.created();
    file_.close();
    return true;
}

void FrameRecordFile::abandon() {
    if (createdDestination_) {
        file_.remove();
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
    if (file_.path() != destination_) {
        OutputOptions options;
        options.truncate = false;
        OutputRefusal refusal;
        if (!file_.open(destination_, options, refusal)) {
            error = refusal.after("cannot write the recording") + kept;
            return false;
        }
        file_.close();
    }
    if (!existedBefore_) {
        if (file_.replaceWith(dumpPath_)) return true;
        if (errno != EXDEV) {
            error = "cannot move " + dumpPath_ + " to " + destination_ + ": " +
                    std::strerror(errno) + kept;
            return false;
        }
    }
    // Copy what this run appended; a dump file that was there before is cut back to its size.
    const int in = ::open(dumpPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = "cannot read " + dumpPath_ + ": " + std::strerror(errno);
        return false;
    }
    OutputRefusal refusal;
    const int out = file_.reopen({}, refusal);
    if (out < 0) {
        ::close(in);
        error = refusal.after("cannot write") + kept;
        return false;
    }
    int why = 0;
    std::vector<char> buffer(1 << 16);
    off_t at = static_cast<off_t>(sizeBefore_);
    for (;;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) why = errno;
        if (got <= 0) break;
        at += got;
        for (ssize_t done = 0; done < got && why == 0;) {
            const ssize_t n = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) why = n < 0 ? errno : ENOSPC;
            if (n > 0) done += n;
        }
        if (why != 0) break;
    }
    if (::close(out) != 0 && why == 0) why = errno;
    ::close(in);
    if (why != 0) {
        // Half a recording where the whole one was asked for would mislead a replay.
        file_.remove();
        error = "cannot write " + destination_ + ": " + std::strerror(why) + kept;
        return false;
    }
    std::error_code ec;
    if (existedBefore_) {
        fs::resize_file(dumpPath_, sizeBefore_, ec);
    } else {
        fs::remove(dumpPath_, ec);
    }
    return true;
}

}  // namespace xcptask
