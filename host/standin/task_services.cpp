// Task start-up services of the stand-in: host presence, layers, priorities, events, the
// machine-wide task-name registry, the error log and the host clock.
//
// Task names are registered machine-wide as abstract Unix sockets named "tovrix-task:<name>":
// the kernel refuses a second bind of the same name from any process and frees it when the
// registering process ends, so a crashed task never leaves a stale registration behind. A look-up
// probes the name with a non-blocking connect, so it answers at once however many probes came
// before it.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/standin/standin_state.h"
#include "host/tovrix_host.h"

namespace tovrix_standin {
namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, int> sockets;  // names this process registered, by socket
    std::string errorLogPath;
    std::vector<std::string> messages;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Fills an abstract socket address for a task name; false when the name does not fit.
bool taskAddress(const char* name, sockaddr_un& address, socklen_t& length) {
    static const char prefix[] = "tovrix-task:";
    const std::size_t nameLength = std::strlen(name);
    const std::size_t prefixLength = sizeof prefix - 1;
    if (1 + prefixLength + nameLength > sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, prefix, prefixLength);  // sun_path[0] = 0: abstract
    std::memcpy(address.sun_path + 1 + prefixLength, name, nameLength);
    length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + prefixLength + nameLength);
    return true;
}

}  // namespace

namespace detail {
void release_registered_names() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& entry : r.sockets) ::close(entry.second);
    r.sockets.clear();
    r.messages.clear();
}
}  // namespace detail

void set_error_log(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.errorLogPath = path;
}

std::vector<std::string> messages() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.messages;
}

}  // namespace tovrix_standin

using namespace tovrix_standin;

extern "C" {

TOVRIX_STANDIN_API short link_to_memory(int mode, void*) {
    detail::note_call("link_to_memory(" + std::to_string(mode) + ")");
    return detail::fault(Fault::HostNotRunning).active ? 0 : 1;
}

TOVRIX_STANDIN_API int _setsid(void) {
    detail::note_call("_setsid()");
    return 0;
}

TOVRIX_STANDIN_API int join_layer(int layer) {
    detail::note_call("join_layer(" + std::to_string(layer) + ")");
    return 0;
}

TOVRIX_STANDIN_API int get_TLS_tid(void) {
    detail::note_call("get_TLS_tid()");
    return static_cast<int>(::syscall(SYS_gettid));
}

TOVRIX_STANDIN_API int _qnx_name_locate(int node, const char* name, int size, void*) {
    detail::note_call("_qnx_name_locate(" + std::to_string(node) + "," + detail::quoted(name) +
                      "," + std::to_string(size) + ")");
    if (detail::fault(Fault::NameTaken).active) return 1;
    sockaddr_un address;
    socklen_t length = 0;
    if (name == nullptr || !taskAddress(name, address, length)) return -1;
    // Non-blocking: the registering process never accepts, so every probe stays in its listen
    // queue, and once the queue is full a blocking connect would wait until the name is freed,
    // deaf to a signal that the caller has blocked. A full queue has a listener behind it all the
    // same, so EAGAIN means registered too, and the look-up never waits.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return -1;
    const int result = ::connect(probe, reinterpret_cast<sockaddr*>(&address), length);
    const bool listening = result == 0 || errno == EAGAIN;
    ::close(probe);
    return listening ? 1 : -1;
}

TOVRIX_STANDIN_API int copyn(const char* sourcePath, int line, char* target, const char* source,
                             int count) {
    detail::note_call("copyn(" + detail::quoted(sourcePath) + "," + std::to_string(line) + "," +
                      detail::quoted(source) + "," + std::to_string(count) + ")");
    if (target == nullptr || count <= 0) return 0;
    int i = 0;
    for (; source != nullptr && i < count - 1 && source[i] != '\0'; ++i) target[i] = source[i];
    target[i] = '\0';  // always terminated, so at most count - 1 characters are copied
    return i;
}

TOVRIX_STANDIN_API int setprio(int task, int priority) {
    detail::note_call("setprio(" + std::to_string(task) + "," + std::to_string(priority) + ")");
    return 0;
}

TOVRIX_STANDIN_API short event_attach(const char* event, int count, int* status) {
    detail::note_call("event_attach(" + detail::quoted(event) + "," + std::to_string(count) + ")");
    const detail::FaultSetting f = detail::fault(Fault::EventAttachFails);
    const short result = f.active ? static_cast<short>(f.value != 0 ? f.value : 5) : short{0};
    if (status != nullptr) *status = result;
    return result;
}

TOVRIX_STANDIN_API short SrrNameAttach(int node, const char* name) {
    detail::note_call("SrrNameAttach(" + std::to_string(node) + "," + detail::quoted(name) + ")");
    if (detail::fault(Fault::NameAttachFails).active) return -1;
    sockaddr_un address;
    socklen_t length = 0;
    if (name == nullptr || !taskAddress(name, address, length)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.sockets.emplace(name, fd);
    return static_cast<short>(r.sockets.size());
}

TOVRIX_STANDIN_API void log_error(const char* sourcePath, int line, int code1, int code2,
                                  const char* format, ...) {
    char text[1024] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    const std::string message = std::string(sourcePath ? sourcePath : "?") + ":" +
                                std::to_string(line) + " [" + std::to_string(code1) + "," +
                                std::to_string(code2) + "] " + text;
    detail::note_call("log_error(" + detail::quoted(sourcePath) + "," + std::to_string(line) + "," +
                      std::to_string(code1) + "," + std::to_string(code2) + "," +
                      detail::quoted(text) + ")");
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.messages.push_back(message);
    FILE* out = stderr;
    if (!r.errorLogPath.empty()) out = std::fopen(r.errorLogPath.c_str(), "ae");
    if (out == nullptr) out = stderr;
    std::fprintf(out, "tovrix error: %s\n", message.c_str());
    std::fflush(out);
    if (out != stderr) std::fclose(out);
}

// Clock 5 is the real-time clock: the worker seeds sample times from CLOCK_REALTIME too, so
// both readings share one time base. A test may set the clock instead (test_clock.cpp).
TOVRIX_STANDIN_API int SrrClockGettime(int, timespec* now) {
    if (now == nullptr) return -1;
    return tovrix_standin::detail::read_host_clock(now);
}

}  // extern "C"
