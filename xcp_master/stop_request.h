// A stop that the user asked for (in xcp_task: SIGINT, SIGTERM, SIGHUP, SIGPIPE) while the master
// waits: for a command's answer, or for the next bytes of a pipe it reads. The master asks a
// StopCheck between short slices of each such wait, so that no wait holds a stop for longer than
// one slice, and ends the wait by throwing StopRequested (or, for a command, with the channel's
// Stopped status).
#ifndef XCP_MASTER_STOP_REQUEST_H
#define XCP_MASTER_STOP_REQUEST_H

#include <chrono>
#include <functional>
#include <stdexcept>

namespace xcptask {

// True once the wait is to end. Called on the waiting thread only.
using StopCheck = std::function<bool()>;

// A slice of a wait, after which the StopCheck is asked: well inside the second in which a
// stop must be honoured, and long enough that asking costs nothing.
inline constexpr std::chrono::milliseconds kStopPollSlice{20};

class StopRequested : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace xcptask

#endif
