#include "xcp_daq/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// The file stream has to hold exactly the descriptor that was checked: opening the path a second
// time would look the name up again, and an attacker could swap the file in between. libstdc++'s
// stdio_filebuf is a std::filebuf built on a descriptor; swapping it into the stream's own filebuf
// hands the descriptor over together with its close-on-exec flag.
#if defined(__GLIBCXX__)
#include <ext/stdio_filebuf.h>
#else
#error "the frame dump file needs libstdc++ (a std::filebuf built on a descriptor)"
#endif

namespace measlink_internal {

int openOwnerOnlyAppendFile(const char* path) {
    // O_NONBLOCK: a FIFO planted at the path must not hold the caller up in open() until some
    // reader appears; it is refused below like any other file that is not regular.
    const int fd =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) return -1;
    struct stat status {};
    int refusal = 0;
    if (::fstat(fd, &status) != 0) {
        refusal = errno;
    } else if (!S_ISREG(status.st_mode)) {
        refusal = EINVAL;
    } else if (status.st_uid != ::geteuid()) {
        refusal = EPERM;
    } else if (status.st_nlink != 1) {
        refusal = EMLINK;
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
    }
    if (refusal != 0) {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

bool adoptAppendDescriptor(std::ofstream& stream, int fd) {
    __gnu_cxx::stdio_filebuf<char> adopted(fd, std::ios_base::out | std::ios_base::app);
    if (!adopted.is_open()) {
        ::close(fd);
        stream.setstate(std::ios_base::failbit);
        return false;
    }
    stream.rdbuf()->swap(adopted);
    stream.clear();
    return true;
}

}  // namespace measlink_internal
