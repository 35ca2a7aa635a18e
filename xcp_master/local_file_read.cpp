#include "xcp_master/local_file_read.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xcptask {
namespace {

// What a file of this type is, for a refusal; "" for the types that are read.
std::string refusedType(mode_t mode) {
    if (S_ISREG(mode) || S_ISFIFO(mode)) return "";
    if (S_ISDIR(mode)) return "it is a directory";
    const char* what = S_ISCHR(mode)    ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "no regular file";
    return std::string("it is ") + what + ", not a regular file or a pipe";
}

std::string tooLarge(uint64_t limit) { return "it is larger than " + byteLimitText(limit); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void askStop(const StopCheck& stop) {
    if (stop && stop()) throw StopRequested("stopped while reading a file");
}

// A regular file does not block: it is read in chunks, the stop asked between them.
std::string readRegular(int fd, uint64_t size, uint64_t limit, const StopCheck& stop,
                        std::string& text) {
    constexpr size_t kChunk = size_t{4} << 20;
    text.clear();
    text.reserve(static_cast<size_t>(size));
    // One read takes a small file whole; the one after it sees the end.
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(kChunk, size + 1)), '\0');
    for (;;) {
        askStop(stop);
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::strerror(errno);
        }
        if (n == 0) return "";
        // The file may have grown since its size was taken.
        if (text.size() + static_cast<size_t>(n) > limit) return tooLarge(limit);
        text.append(chunk.data(), static_cast<size_t>(n));
    }
}

// A pipe is opened without blocking and waited for in slices: until a writer comes, poll reports
// nothing (a pipe that had no writer yet gives no hang-up), then data, then the hang-up at its
// end.
std::string readPipe(int fd, uint64_t limit, const StopCheck& stop, std::string& text) {
    text.clear();
    std::string chunk(size_t{64} << 10, '\0');
    for (;;) {
        askStop(stop);
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(kStopPollSlice.count()));
        if (ready < 0 && errno != EINTR) return std::strerror(errno);
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::strerror(errno);
        }
        if (n == 0) return "";
        if (text.size() + static_cast<size_t>(n) > limit) return tooLarge(limit);
        text.append(chunk.data(), static_cast<size_t>(n));
    }
}

}  // namespace

std::string readLocalFile(const std::string& path, uint64_t limit, const StopCheck& stop,
                          LocalFile& file) {
    file = LocalFile{};
    std::string& text = file.text;
    // The type is looked at before opening: opening some devices does something already (a
    // terminal, a tape).
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return std::strerror(errno);
    if (std::string why = refusedType(before.st_mode); !why.empty()) return why;
    // Without O_NONBLOCK, opening a FIFO waits for its writer, deaf to any stop.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::strerror(errno);
    // What was opened is what counts: the path may have been replaced in between.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::strerror(errno);
    if (std::string why = refusedType(opened.st_mode); !why.empty()) return why;
    if (S_ISFIFO(opened.st_mode)) {
        file.pipe = true;
        return readPipe(fd.get(), limit, stop, text);
    }
    if (static_cast<uint64_t>(opened.st_size) > limit) return tooLarge(limit);
    return readRegular(fd.get(), static_cast<uint64_t>(opened.st_size), limit, stop, text);
}

std::string byteLimitText(uint64_t bytes) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace xcptask
