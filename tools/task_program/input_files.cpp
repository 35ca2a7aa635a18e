#include "tools/task_program/input_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/task_program/run_error.h"
#include "xcp_daq/measlink.h"
#include "xcp_master/local_file_read.h"

namespace xcptask {
namespace {

namespace fs = std::filesystem;

std::string readOrThrow(const InputFile& file, uint64_t limit, const StopCheck& stop,
                        LocalFile& read) {
    if (const std::string why = readLocalFile(file.path, limit, stop, read); !why.empty()) {
        return "cannot read " + file.what + ": " + why;
    }
    return "";
}

// The whole of `text` into a new file at `path`; "" or why not.
std::string writeNewFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing was written";
            break;
        }
        at += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
    return why;
}

}  // namespace

std::string readInputFile(const InputFile& file, uint64_t limit, const StopCheck& stop) {
    LocalFile read;
    if (const std::string why = readOrThrow(file, limit, stop, read); !why.empty()) {
        throw RunError{kExitConfiguration, why};
    }
    return std::move(read.text);
}

SpecFileInput::SpecFileInput(const std::string& path, const StopCheck& stop) {
    LocalFile read;
    if (const std::string why =
            readOrThrow({path, "the spec file " + path}, kSpecFileLimit, stop, read);
        !why.empty()) {
        if (appData.loggingEnabled) {
            appData.logFile << "couldn't open spec_file -" << path;
            appData.logFile.flush();
        }
        throw RunError{kExitConfiguration, why};
    }
    text_ = std::move(read.text);
    readable_ = path;
    if (!read.pipe) return;
    std::string folder = (fs::temp_directory_path() / "xcp_task_spec_XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        throw RunError{kExitConfiguration, "cannot keep a copy of the spec file " + path +
                                               " read from a pipe: " + std::strerror(errno)};
    }
    copyFolder_ = folder;
    readable_ = folder + "/spec_file";
    if (const std::string why = writeNewFile(readable_, text_); !why.empty()) {
        // The destructor does not run for a constructor that throws.
        std::error_code ignored;
        fs::remove_all(copyFolder_, ignored);
        throw RunError{kExitConfiguration,
                       "cannot keep a copy of the spec file " + path + " read from a pipe: " + why};
    }
}

SpecFileInput::~SpecFileInput() {
    if (copyFolder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(copyFolder_, ignored);
}

}  // namespace xcptask
