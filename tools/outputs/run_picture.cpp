#include "tools/outputs/run_picture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

extern char** environ;

namespace xcptask {
namespace {

namespace fs = std::filesystem;

std::string plotTool() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& candidate : {self.parent_path() / ".." / "plot" / "measlink_plot",
                                          self.parent_path() / "measlink_plot"}) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
        }
    }
    return "measlink_plot";  // from PATH
}

}  // namespace

bool drawRunPicture(const std::string& recording, const std::string& picture, int pictureFd,
                    std::string& error) {
    const std::string tool = plotTool();
    std::vector<std::string> args = {tool, recording, "-o", picture};
    // The tool writes into the descriptor that was checked, as its descriptor 3; the name only
    // gives the picture's kind.
    constexpr int kPictureFd = 3;
    if (pictureFd >= 0) {
        args.emplace_back("--output-fd");
        args.push_back(std::to_string(kPictureFd));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The stop signals are blocked in this program's threads; the drawing runs with them as
    // usual, so that a SIGINT from the terminal ends it too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (pictureFd >= 0) posix_spawn_file_actions_adddup2(&files, pictureFd, kPictureFd);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, tool.c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = "cannot start " + tool + ": " + std::strerror(rc);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waiting for ") + tool + " failed: " + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    error = tool + (WIFEXITED(status) ? " ended with code " + std::to_string(WEXITSTATUS(status))
                                      : " was ended by signal " + std::to_string(WTERMSIG(status)));
    return false;
}

}  // namespace xcptask
