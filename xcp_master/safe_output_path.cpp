#include "xcp_master/safe_output_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace xcptask {
namespace {

// As the kernel allows: more links than this in one path is a loop.
constexpr int kMaxLinks = 40;

// A descriptor closed when it goes.
class Held {
public:
    explicit Held(int fd = -1) : fd_(fd) {}
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int openPath(int at, const char* name, int extra) {
    return ::openat(at, name, O_PATH | O_CLOEXEC | extra);
}

bool everyoneMayWriteWithSticky(const struct stat& s) {
    return (s.st_mode & S_ISVTX) != 0 && (s.st_mode & S_IWOTH) != 0;
}

// Whether the folder, or any folder above it up to the root, is writable by everyone and sticky:
// below such a folder another user may have made any of the folders on the way. When the way up
// cannot be walked, the answer is yes, which refuses the link.
bool inOrBelowStickyFolder(int folder) {
    Held current(openPath(folder, ".", O_DIRECTORY));
    for (int depth = 0; current.get() >= 0 && depth < PATH_MAX; ++depth) {
        struct stat here {};
        if (::fstat(current.get(), &here) != 0) return true;
        if (everyoneMayWriteWithSticky(here)) return true;
        Held parent(openPath(current.get(), "..", O_DIRECTORY));
        struct stat above {};
        if (parent.get() < 0 || ::fstat(parent.get(), &above) != 0) return true;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the root
        current.reset(parent.release());
    }
    return true;
}

std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.emplace_back(path, start, end - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

OutputRefusal osError(int error, const std::string& where) { return {error, where, ""}; }

// Walks `path` from the root or the working folder to the folder it names.
int walkFolders(const std::string& path, bool create, OutputRefusal& refusal) {
    const bool absolute = !path.empty() && path.front() == '/';
    Held folder(openPath(AT_FDCWD, absolute ? "/" : ".", O_DIRECTORY));
    if (folder.get() < 0) {
        refusal = osError(errno, path);
        return -1;
    }
    std::string walked = absolute ? "/" : "";  // as the walk went, through the links' targets
    std::deque<std::string> left = componentsOf(path);
    int links = 0;
    while (!left.empty()) {
        const std::string name = std::move(left.front());
        left.pop_front();
        if (name == ".") continue;
        Held next(openPath(folder.get(), name.c_str(), O_NOFOLLOW));
        if (next.get() < 0 && errno == ENOENT && create && name != "..") {
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                refusal = osError(errno, path);
                return -1;
            }
            next.reset(openPath(folder.get(), name.c_str(), O_NOFOLLOW));
        }
        if (next.get() < 0) {
            refusal = osError(errno, path);
            return -1;
        }
        struct stat status {};
        if (::fstat(next.get(), &status) != 0) {
            refusal = osError(errno, path);
            return -1;
        }
        const std::string shown = walked + name;
        if (S_ISLNK(status.st_mode)) {
            if (status.st_uid != ::geteuid() && status.st_uid != 0) {
                refusal = {EPERM, shown,
                           "is a symbolic link of another user (uid " +
                               std::to_string(status.st_uid) + "), which is not followed"};
                return -1;
            }
            if (inOrBelowStickyFolder(folder.get())) {
                refusal = {EPERM, shown,
                           "is a symbolic link in or below a folder that everyone may write to "
                           "(sticky, like /tmp), which is not followed"};
                return -1;
            }
            if (++links > kMaxLinks) {
                refusal = osError(ELOOP, path);
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
            if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
                refusal = osError(n < 0 ? errno : ENAMETOOLONG, shown);
                return -1;
            }
            const std::string to(target, static_cast<size_t>(n));
            std::deque<std::string> more = componentsOf(to);
            left.insert(left.begin(), more.begin(), more.end());
            if (!to.empty() && to.front() == '/') {
                folder.reset(openPath(AT_FDCWD, "/", O_DIRECTORY));
                walked = "/";
                if (folder.get() < 0) {
                    refusal = osError(errno, path);
                    return -1;
                }
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            refusal = osError(ENOTDIR, path);
            return -1;
        }
        folder.reset(next.release());
        walked = shown + "/";
    }
    return folder.release();
}

}  // namespace

std::string OutputRefusal::sentence() const {
    return problem.empty() ? where + ": " + std::strerror(error) : where + " " + problem;
}

std::string OutputRefusal::after(const std::string& doing) const {
    return problem.empty() ? doing + " " + sentence() : doing + ": " + sentence();
}

int openOutputFolder(const std::string& path, bool create, OutputRefusal& refusal) {
    if (path.empty()) {
        refusal = osError(ENOENT, path);
        return -1;
    }
    return walkFolders(path, create, refusal);
}

int openFolderOf(const std::string& path, std::string& name, OutputRefusal& refusal) {
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        refusal = osError(name.empty() && path.empty() ? ENOENT : EISDIR, path);
        return -1;
    }
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = walkFolders(folder, false, refusal);
    // A refusal of the folder's own path names the file that was asked for.
    if (fd < 0 && refusal.problem.empty()) refusal.where = path;
    return fd;
}

int openOutputAt(int folderFd, const std::string& name, const std::string& shown,
                 const OutputOptions& options, OutputRefusal& refusal, bool* created) {
    const int base =
        O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (options.append ? O_APPEND : 0);
    // Made new here, or there before: only a file that was there is cut to length.
    int fd = ::openat(folderFd, name.c_str(), base | O_CREAT | O_EXCL, options.mode);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST && !options.exclusive) {
        fd = ::openat(folderFd, name.c_str(), base | O_CREAT, options.mode);
    }
    if (created != nullptr) *created = made;
    if (fd < 0) {
        const int error = errno;
        struct stat planted {};
        if (error == ELOOP) {
            refusal = {error, shown, "is a symbolic link, which is not followed"};
        } else if (::fstatat(folderFd, name.c_str(), &planted, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISREG(planted.st_mode) && !(options.allowFifo && S_ISFIFO(planted.st_mode))) {
            // A FIFO without a reader (ENXIO), a folder (EISDIR), a device...
            refusal = {EINVAL, shown, "is not a regular file"};
        } else if (error == ENXIO) {
            refusal = {error, shown, "is a FIFO that no one reads"};
        } else {
            refusal = osError(error, shown);
        }
        return -1;
    }
    Held file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        refusal = osError(errno, shown);
        return -1;
    }
    const bool fifo = S_ISFIFO(status.st_mode);
    if (!S_ISREG(status.st_mode) && !(options.allowFifo && fifo)) {
        refusal = {EINVAL, shown, "is not a regular file"};
        return -1;
    }
    if (status.st_uid != ::geteuid()) {
        refusal = {EPERM, shown,
                   "belongs to another user (uid " + std::to_string(status.st_uid) + ")"};
        return -1;
    }
    if (!fifo && status.st_nlink != 1) {
        refusal = {EMLINK, shown,
                   "has " + std::to_string(status.st_nlink) + " hard links; " + options.noun +
                       " must have one"};
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        refusal = osError(errno, shown);
        return -1;
    }
    if (!made && !fifo && options.truncate && ::ftruncate(fd, 0) != 0) {
        refusal = osError(errno, shown);
        return -1;
    }
    return file.release();
}

int openOutputFile(const std::string& path, const OutputOptions& options, OutputRefusal& refusal) {
    OutputFile file;
    if (!file.open(path, options, refusal)) return -1;
    return file.release();
}

OutputFile::~OutputFile() {
    close();
    if (folder_ >= 0) ::close(folder_);
}

bool OutputFile::open(const std::string& path, const OutputOptions& options,
                      OutputRefusal& refusal) {
    close();
    if (folder_ >= 0) ::close(folder_);
    path_ = path;
    created_ = false;
    folder_ = openFolderOf(path, name_, refusal);
    if (folder_ < 0) return false;
    fd_ = openOutputAt(folder_, name_, path, options, refusal, &created_);
    return fd_ >= 0;
}

int OutputFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void OutputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OutputFile::remove() {
    close();
    return folder_ >= 0 && ::unlinkat(folder_, name_.c_str(), 0) == 0;
}

bool OutputFile::replaceWith(const std::string& from) {
    if (folder_ < 0) {
        errno = EBADF;
        return false;
    }
    return ::renameat(AT_FDCWD, from.c_str(), folder_, name_.c_str()) == 0;
}

int OutputFile::reopen(const OutputOptions& options, OutputRefusal& refusal) {
    if (folder_ < 0) {
        refusal = osError(EBADF, path_);
        return -1;
    }
    return openOutputAt(folder_, name_, path_, options, refusal, nullptr);
}

}  // namespace xcptask
