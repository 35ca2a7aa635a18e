#include "xcp_master/private_temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xcptask {

bool PrivateTempFolder::make(const std::string& prefix, std::string& why) {
    remove();
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp == '/' ? std::string(tmp) : "/tmp");
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = "cannot make a temporary folder " + pattern + ": " + std::strerror(errno);
        return false;
    }
    // mkdtemp made it new: the name is no link, and nobody else may enter it.
    fd_ = ::open(pattern.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        why = "cannot open the temporary folder " + pattern + ": " + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return false;
    }
    path_ = pattern;
    return true;
}

int PrivateTempFolder::createFile(const std::string& name, std::string& why) {
    if (fd_ < 0) {
        why = "no temporary folder";
        return -1;
    }
    OutputOptions options;
    options.mode = 0600;
    options.exclusive = true;
    OutputRefusal refusal;
    const int fd = openOutputAt(fd_, name, pathOf(name), options, refusal);
    if (fd < 0) {
        why = refusal.sentence();
        return -1;
    }
    files_.push_back(name);
    return fd;
}

void PrivateTempFolder::remove() {
    if (fd_ < 0) return;
    for (const std::string& name : files_) ::unlinkat(fd_, name.c_str(), 0);
    files_.clear();
    ::close(fd_);
    fd_ = -1;
    ::rmdir(path_.c_str());
    path_.clear();
}

}  // namespace xcptask
