// The transport's one reporter: every line that libdgramlink writes for a person to read goes
// through here, with a level and a category, to the debug log that Transport_udp::setDebugLog
// names or to standard error.
//
// libdgramlink cannot use libmeaslink's channel (libmeaslink depends on it, not the other way
// round); the two meet in the stream: a task program points the transport's debug log at the
// same std::ofstream that libmeaslink writes as its debug log (appData.logFile).
#ifndef DGRAMLINK_TRANSPORT_REPORT_H
#define DGRAMLINK_TRANSPORT_REPORT_H

#include <cstdint>
#include <ostream>
#include <string_view>

namespace dgramlink_internal {

enum class Level : uint8_t { Debug, Info, Warning, Error };

enum class Category : uint8_t {
    StackStatus,    // a change of what the XCP stack's calls return
    Setup,          // bringing up the stack and its semaphore
    ReceiveThread,  // the receive thread
};

// The stream behind setDebugLog; null: nowhere. Written under the reporter's lock, so that a
// change to null is safe against a write in progress.
void setDebugLog(std::ostream* log) noexcept;

// Writes `bytes` (with its line end) to the debug log, if one is set, and flushes it.
void toDebugLog(Level level, Category category, std::string_view bytes);
// Writes the line that `format` and its arguments make, as printf does, to standard error (C's
// stderr) and flushes it. Needs no memory, so it serves where memory ran out. Never throws.
void toStandardError(Level level, Category category, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

}  // namespace dgramlink_internal

#endif
