// The measurement path's part of the diagnostic channel (diagnostics.h): the counts of what it
// refused or lost, the rate-limited message lines of the frame path, and the report of a caught
// exception.
//
// Frame-path lines go through the channel to standard output, each with its line end and one flush.
// Any number of them may be due in a flood of bad frames, so each kind prints its first
// FRAME_MESSAGES_IN_FULL lines in full and after that at most one line per second, which counts the
// lines of that kind left out since the last one. Lines of a kind that is not due cost one atomic
// add and no formatting: callers ask frameMessageDue first and format only when it says yes.
//
// Threads: producers and the worker report; any thread reads the counts. The debug log is written
// only by reportToDebugLog, on the control thread, like every other writer of it.
#ifndef MEASLINK_PATH_DIAGNOSTICS_H
#define MEASLINK_PATH_DIAGNOSTICS_H

#include <atomic>
#include <cstdint>
#include <string>

#include "xcp_daq/diagnostics.h"

namespace measlink_internal {

inline constexpr uint64_t FRAME_MESSAGES_IN_FULL = 10;

enum class FrameMessage : unsigned {
    ServiceRequest,   // the intake's "Service Request Reset " / "Server Request Text "
    QueueRefused,     // the frame queue refused a frame
    InvalidDaqList,   // "Received Invalid buffer or out of range daqNum = ..."
    OdtNotFound,      // "buffer.size = ... to find entry in using odt ..."
    InvalidEntrySize  // " Invalid odt entry size ..."
};
inline constexpr unsigned FRAME_MESSAGE_KINDS = 5;

// Whether a line of this kind is to be printed now. Counts the line either way.
bool frameMessageDue(FrameMessage kind) noexcept;
// Prints one line (without its line end) that frameMessageDue allowed, with any count of lines
// of its kind left out before it.
void printFrameMessage(FrameMessage kind, const std::string& line) noexcept;
// Prints the line that `build` makes (a callable giving a std::string) if one of its kind is
// due. No memory for the line loses the line, nothing else.
template <typename Build>
void reportFrameMessage(FrameMessage kind, Build&& build) noexcept {
    if (!frameMessageDue(kind)) return;
    try {
        printFrameMessage(kind, build());
    } catch (...) {
    }
}
// Prints, for every kind, the count of lines left out since its last printed line, and starts
// every kind afresh with its lines in full. At the end of a run (stopWorkerThreads).
void flushFrameMessages() noexcept;

// Counts since load (relaxed: each is a figure on its own).
extern std::atomic<uint64_t> framesRefused;
extern std::atomic<uint64_t> exceptionsCaught;
// Set by each stopWorkerThreads.
extern std::atomic<uint64_t> framesDroppedAtStop;

// Counts an exception caught at `where` (a C entry point or the worker) and reports the first one
// through the host's log_error. Never throws.
void noteException(const char* where, const char* what) noexcept;

// Zeroes the counts and what the debug log was last told, and starts every kind of line afresh.
// Only while no worker runs; part of resetProcessState.
void resetPathDiagnostics();

// The path's counts in one line, for the debug log and the diagnostic dump.
std::string pathCountsLine();
// Writes the counts that changed since the last report to the debug log; control thread only.
void reportToDebugLog();

}  // namespace measlink_internal

#endif
