// The measurement path's part of the diagnostic channel: rate-limited frame-path lines, counts,
// and the report of caught exceptions.
#include "xcp_daq/path_diagnostics.h"

#include <chrono>

#include "xcp_daq/measlink.h"
#include "xcp_daq/process_state.h"

namespace measlink_internal {

std::atomic<uint64_t> framesRefused{0};
std::atomic<uint64_t> exceptionsCaught{0};
std::atomic<uint64_t> framesDroppedAtStop{0};

namespace {

constexpr int64_t ONE_SECOND_NS = 1000000000;

// One kind's limiter. relaxed throughout: the counts only decide whether a line is printed, and
// a line printed twice or left out once in a race costs nothing but that line.
struct Limiter {
    std::atomic<uint64_t> asked{0};     // lines asked for since the last flush
    std::atomic<uint64_t> leftOut{0};   // lines not printed since the last printed one
    std::atomic<int64_t> nextDueNs{0};  // steady clock from which the next line may be printed
};

Limiter limiters[FRAME_MESSAGE_KINDS];

const char* const KIND_NAMES[FRAME_MESSAGE_KINDS] = {
    "service request lines",
    "lines about frames refused by the frame queue",
    "lines about frames of an invalid DAQ list",
    "lines about frames of an ODT without entries",
    "lines about entries of an invalid size",
};

Limiter& limiterOf(FrameMessage kind) { return limiters[static_cast<unsigned>(kind)]; }

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One write per message, so that lines of concurrent producers do not interleave. A test's sink
// may hold it back from the real stream.
void writeOut(const std::string& text) noexcept {
    toStandardOutput(Level::Warning, Category::FramePath, text);
}

std::string leftOutLine(uint64_t count, unsigned kind) {
    return "measlink: " + std::to_string(count) + " " + KIND_NAMES[kind] + " left out\n";
}

// What the last report to the debug log said; control thread only.
uint64_t reportedRefused = 0;
uint64_t reportedExceptions = 0;

const ProcessStateReset pathDiagnosticsReset{[] { resetPathDiagnostics(); }};

}  // namespace

bool frameMessageDue(FrameMessage kind) noexcept {
    Limiter& limiter = limiterOf(kind);
    if (limiter.asked.fetch_add(1, std::memory_order_relaxed) < FRAME_MESSAGES_IN_FULL) return true;
    const int64_t now = steadyNowNs();
    int64_t due = limiter.nextDueNs.load(std::memory_order_relaxed);
    if (now >= due && limiter.nextDueNs.compare_exchange_strong(due, now + ONE_SECOND_NS,
                                                                std::memory_order_relaxed)) {
        return true;
    }
    limiter.leftOut.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void printFrameMessage(FrameMessage kind, const std::string& line) noexcept {
    try {
        const uint64_t omitted = limiterOf(kind).leftOut.exchange(0, std::memory_order_relaxed);
        std::string text =
            omitted == 0 ? std::string() : leftOutLine(omitted, static_cast<unsigned>(kind));
        text += line;
        text += '\n';
        writeOut(text);
    } catch (...) {
        // No memory for the line: it is lost, the path goes on.
    }
}

void flushFrameMessages() noexcept {
    for (unsigned kind = 0; kind < FRAME_MESSAGE_KINDS; ++kind) {
        Limiter& limiter = limiters[kind];
        const uint64_t omitted = limiter.leftOut.exchange(0, std::memory_order_relaxed);
        limiter.asked.store(0, std::memory_order_relaxed);
        limiter.nextDueNs.store(0, std::memory_order_relaxed);
        if (omitted == 0) continue;
        try {
            writeOut(leftOutLine(omitted, kind));
        } catch (...) {
        }
    }
}

void noteException(const char* where, const char* what) noexcept {
    if (exceptionsCaught.fetch_add(1, std::memory_order_relaxed) != 0) return;
    try {
        // The host's log names this file and the line of this call, as it always has; the sink of
        // a test sees the same.
        toHostErrorLog(Category::Worker, "xcp_daq/path_diagnostics", __LINE__, 0, 0,
                       "%s: caught an exception (%s); later ones are only counted", where,
                       what != nullptr ? what : "unknown");
    } catch (...) {
        // A host error log that throws has no other way to be told; the count stands.
    }
}

void resetPathDiagnostics() {
    framesRefused.store(0);
    framesDroppedAtStop.store(0);
    exceptionsCaught.store(0);
    reportedRefused = 0;
    reportedExceptions = 0;
    for (Limiter& limiter : limiters) {
        limiter.asked.store(0);
        limiter.leftOut.store(0);
        limiter.nextDueNs.store(0);
    }
}

std::string pathCountsLine() {
    return "Frame queue: limit " + std::to_string(XCPFrameBuffer.limit()) + " bytes, " +
           std::to_string(framesRefused.load(std::memory_order_relaxed)) + " frames refused, " +
           std::to_string(framesDroppedAtStop.load(std::memory_order_relaxed)) +
           " frames not decoded at the last stop, " +
           std::to_string(exceptionsCaught.load(std::memory_order_relaxed)) + " exceptions caught";
}

void reportToDebugLog() {
    // The stop that reports may run in ~measlink: no memory for a line loses the line, not the
    // process.
    try {
        const uint64_t refused = framesRefused.load(std::memory_order_relaxed);
        if (refused != reportedRefused) {
            toDebugLog(Level::Warning, Category::FramePath,
                       "Frame queue: " + std::to_string(refused) + " frames refused (limit " +
                           std::to_string(XCPFrameBuffer.limit()) + " bytes)\n",
                       Flush::Yes);
            reportedRefused = refused;
        }
        const uint64_t dropped = framesDroppedAtStop.load(std::memory_order_relaxed);
        if (dropped != 0) {
            toDebugLog(
                Level::Warning, Category::Worker,
                "Worker stopped: " + std::to_string(dropped) + " queued frames were not decoded\n",
                Flush::Yes);
        }
        const uint64_t exceptions = exceptionsCaught.load(std::memory_order_relaxed);
        if (exceptions != reportedExceptions) {
            toDebugLog(Level::Error, Category::Worker,
                       "measlink: " + std::to_string(exceptions) + " exceptions caught\n",
                       Flush::Yes);
            reportedExceptions = exceptions;
        }
    } catch (...) {
    }
}

}  // namespace measlink_internal
