#include "xcp_master/log_file_open.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xcp_master/safe_output_path.h"

// The stream must write to exactly the descriptor that was checked: opening the path again would
// look the name up a second time. libstdc++'s stdio_filebuf is a std::filebuf on a descriptor.
#if defined(__GLIBCXX__)
#include <ext/stdio_filebuf.h>
#else
#error "the log files need libstdc++ (a std::filebuf built on a descriptor)"
#endif

namespace xcptask {

bool openLogFiles(const std::string& dir,
                  const std::vector<std::pair<std::string, std::ofstream*>>& logs,
                  std::string& why) {
    OutputRefusal refusal;
    const int dirFd = openOutputFolder(dir, false, refusal);
    if (dirFd < 0) {
        why = refusal.sentence();
        return false;
    }
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    OutputOptions options;
    options.truncate = false;  // only once every log has passed
    options.noun = "a log";
    std::vector<int> fds;
    for (const auto& [name, stream] : logs) {
        const int fd = openOutputAt(dirFd, name, prefix + name, options, refusal);
        if (fd < 0) {
            why = refusal.sentence();
            break;
        }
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
