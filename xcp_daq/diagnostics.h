// The library's one diagnostic channel. Every line that libmeaslink writes for a person to read
// goes through here: the debug log (appData.logFile while appData.loggingEnabled), standard output
// and standard error, and the host's error log. Each line carries a level and a category besides
// its bytes, and a test may attach a sink that sees every line as it is written.
//
// The channel writes each line exactly as the caller gives it: the bytes include the line end when
// the line has one (some debug-log lines leave theirs to the next line, some end in a blank), and
// the caller says whether the stream is flushed after it. Nothing is rate-limited here: the
// frame-path lines are limited before they reach the channel (path_diagnostics.h).
//
// Threads: the debug log is written on the control thread only, like every other writer of it;
// standard output and standard error may be written from any thread, one write per line, so that
// lines of concurrent threads do not interleave.
#ifndef MEASLINK_DIAGNOSTICS_H
#define MEASLINK_DIAGNOSTICS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace measlink_internal {

enum class Level : uint8_t { Debug, Info, Warning, Error };

enum class Category : uint8_t {
    Configuration,     // the loaded configuration, the logs and the frame dump
    Registration,      // addMeasurement, addComputeMethod, setMeasurementType
    SpecFile,          // reading the measurement spec file
    FramePath,         // the intake, the queue and the decoder
    Replay,            // reading a replay file
    Worker,            // the worker thread, its start and stop, caught exceptions
    TaskRegistration,  // xcp_daq_master_init
};

enum class Output : uint8_t {
    DebugLog,        // appData.logFile
    StandardOutput,  // std::cout
    ConsoleOutput,   // C's stdout, for the lines a task prints before its streams are its own
    StandardError,   // std::cerr
    HostErrorLog,    // the host's log_error
};

// One line as it is written. For HostErrorLog, bytes is the formatted message and source, line,
// code1 and code2 are log_error's arguments; they are unset for the other outputs.
struct DiagnosticLine {
    Level level;
    Category category;
    Output output;
    std::string_view bytes;
    const char* source = nullptr;
    int line = 0;
    int code1 = 0;
    int code2 = 0;
};

// Receives every line that the channel writes, on the thread that writes it.
class DiagnosticSink {
public:
    virtual void receive(const DiagnosticLine& line) noexcept = 0;

protected:
    DiagnosticSink() = default;
    ~DiagnosticSink() = default;
    DiagnosticSink(const DiagnosticSink&) = default;
    DiagnosticSink& operator=(const DiagnosticSink&) = default;
};

// Whether debug-log lines are written now: callers ask before they format one.
bool debugLogEnabled() noexcept;
// The same, for the writers that also want the log open (a line written to a log that is not
// open would set the stream's fail flag).
bool debugLogOpen() noexcept;

enum class Flush : bool { No, Yes };

// Writes `bytes` to the debug log, if it is enabled, and flushes it when asked.
void toDebugLog(Level level, Category category, std::string_view bytes, Flush flush);
// Writes `bytes` to standard output (std::cout) and flushes it, in one write. Never throws: a
// stream that throws (exceptions enabled on it by the host task) loses the line.
void toStandardOutput(Level level, Category category, std::string_view bytes) noexcept;
// The same through C's stdout (fputs and fflush).
void toConsoleOutput(Level level, Category category, const char* bytes) noexcept;
// Writes `bytes` to std::cerr and flushes it.
void toStandardError(Level level, Category category, std::string_view bytes);
// Formats the message as printf does and hands it to the host's log_error with these source,
// line and codes. The line is the caller's __LINE__.
void toHostErrorLog(Category category, const char* source, int line, int code1, int code2,
                    const char* format, ...) __attribute__((format(printf, 6, 7)));

// Test seam. While a sink is attached it receives every line. With holdStandardStreams the lines
// for standard output, C's stdout and standard error go to the sink only; the debug log and the
// host's error log are written as always. Attach and detach only while no other thread can write
// a line (no worker, no producer).
void attachDiagnosticSink(DiagnosticSink* sink, bool holdStandardStreams) noexcept;
void detachDiagnosticSink() noexcept;

}  // namespace measlink_internal

#endif
