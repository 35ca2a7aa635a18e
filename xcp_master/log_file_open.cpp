#include "xcp_master/log_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The stream must write to exactly the descriptor that was checked: opening the path again would
// look the name up a second time. libstdc++'s stdio_filebuf is a std::filebuf on a descriptor.
#if defined(__GLIBCXX__)
#include <ext/stdio_filebuf.h>
#else
#error "the log files need libstdc++ (a std::filebuf built on a descriptor)"
#endif

namespace xcptask {
namespace {

// Opens or creates name in the folder; -1 with `why` set when the file is refused.
int openChecked(int dirFd, const std::string& shown, const std::string& name, std::string& why) {
    // O_NONBLOCK: a FIFO planted under the name must not hold the program in open().
    const int fd = ::openat(dirFd, name.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                            S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd < 0) {
        const int error = errno;
        struct stat planted {};
        if (error == ELOOP) {
            why = shown + " is a symbolic link, which is not followed";
        } else if (::fstatat(dirFd, name.c_str(), &planted, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISREG(planted.st_mode)) {
            // A FIFO without a reader (ENXIO), a folder (EISDIR), a device...
            why = shown + " is not a regular file";
        } else {
            why = shown + ": " + std::strerror(error);
        }
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        why = shown + ": " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = shown + " is not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        why = shown + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    } else if (status.st_nlink != 1) {
        why =
            shown + " has " + std::to_string(status.st_nlink) + " hard links; a log must have one";
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        why = shown + ": " + std::strerror(errno);
    }
    ::close(fd);
    return -1;
}

}  // namespace

bool openLogFiles(const std::string& dir,
                  const std::vector<std::pair<std::string, std::ofstream*>>& logs,
                  std::string& why) {
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::vector<int> fds;
    for (const auto& [name, stream] : logs) {
        const int fd = openChecked(dirFd, prefix + name, name, why);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    ::close(dirFd);
    bool ok = fds.size() == logs.size();
    for (size_t i = 0; ok && i < fds.size(); ++i) {
        if (::ftruncate(fds[i], 0) != 0) {
            why = prefix + logs[i].first + ": " + std::strerror(errno);
            ok = false;
        }
    }
    if (!ok) {
        for (int fd : fds) ::close(fd);
        return false;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        __gnu_cxx::stdio_filebuf<char> adopted(fds[i], std::ios_base::out);
        std::ofstream& stream = *logs[i].second;
        stream.rdbuf()->swap(adopted);
        stream.clear();
    }
    return true;
}

}  // namespace xcptask
