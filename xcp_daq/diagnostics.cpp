// The diagnostic channel: the writers of the debug log, the standard streams and the host's error
// log, and the test seam's sink.
#include "xcp_daq/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>

#include "host/tovrix_host.h"
#include "xcp_daq/measlink.h"

namespace measlink_internal {

namespace {

// acquire/release: a sink attached before a thread is started is seen whole by that thread.
std::atomic<DiagnosticSink*> attachedSink{nullptr};
std::atomic<bool> holdStreams{false};

// Gives the line to the attached sink; true if the line is to go no further.
bool toSink(const DiagnosticLine& line) noexcept {
    DiagnosticSink* sink = attachedSink.load(std::memory_order_acquire);
    if (sink == nullptr) return false;
    sink->receive(line);
    return line.output != Output::DebugLog && line.output != Output::HostErrorLog &&
           holdStreams.load(std::memory_order_relaxed);
}

}  // namespace

bool debugLogEnabled() noexcept { return appData.loggingEnabled; }

bool debugLogOpen() noexcept { return appData.loggingEnabled && appData.logFile.is_open(); }

void toDebugLog(Level level, Category category, std::string_view bytes, Flush flush) {
    if (!appData.loggingEnabled) return;
    toSink({level, category, Output::DebugLog, bytes});
    appData.logFile << bytes;
    if (flush == Flush::Yes) appData.logFile.flush();
}

void toStandardOutput(Level level, Category category, std::string_view bytes) noexcept {
    if (toSink({level, category, Output::StandardOutput, bytes})) return;
    try {
        std::cout << bytes << std::flush;
    } catch (...) {
        // Standard output that throws (exceptions enabled on it by the host task) loses the line.
    }
}

void toConsoleOutput(Level level, Category category, const char* bytes) noexcept {
    if (toSink({level, category, Output::ConsoleOutput, bytes})) return;
    std::fputs(bytes, stdout);
    std::fflush(stdout);
}

void toStandardError(Level level, Category category, std::string_view bytes) {
    if (toSink({level, category, Output::StandardError, bytes})) return;
    std::cerr << bytes << std::flush;
}

void toHostErrorLog(Category category, const char* source, int line, int code1, int code2,
                    const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    DiagnosticLine report{Level::Error, category, Output::HostErrorLog, text};
    report.source = source;
    report.line = line;
    report.code1 = code1;
    report.code2 = code2;
    toSink(report);
    log_error(source, line, code1, code2, "%s", text.c_str());
}

void attachDiagnosticSink(DiagnosticSink* sink, bool holdStandardStreams) noexcept {
    holdStreams.store(holdStandardStreams, std::memory_order_relaxed);
    attachedSink.store(sink, std::memory_order_release);
}

void detachDiagnosticSink() noexcept {
    attachedSink.store(nullptr, std::memory_order_release);
    holdStreams.store(false, std::memory_order_relaxed);
}

}  // namespace measlink_internal
