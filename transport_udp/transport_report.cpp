// The transport's reporter: the debug log behind setDebugLog, and standard error.
#include "transport_udp/transport_report.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace dgramlink_internal {

namespace {

std::mutex logMutex;
std::ostream* debugLog = nullptr;

}  // namespace

void setDebugLog(std::ostream* log) noexcept {
    try {
        std::lock_guard<std::mutex> guard(logMutex);
        debugLog = log;
    } catch (...) {
        // The lock failed: the log stays as it was.
    }
}

// The level and category are not written: the lines keep the form that readers of the debug log
// know. They tell the lines apart for whoever routes them next.
void toDebugLog(Level /*level*/, Category /*category*/, std::string_view bytes) {
    std::lock_guard<std::mutex> guard(logMutex);
    if (debugLog != nullptr) *debugLog << bytes << std::flush;
}

void toStandardError(Level /*level*/, Category /*category*/, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

}  // namespace dgramlink_internal
