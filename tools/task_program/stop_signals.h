// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE (the reader of the output went away)
// as a request to stop the measurement, so that the slave is told with DISCONNECT.
//
// blockStopSignals() must run in main before any thread exists, so that every thread inherits
// the mask and the signals stay pending until the control thread takes them with
// waitForStopSignal(); no handler runs, so nothing has to be async-signal-safe.
#ifndef TASK_PROGRAM_STOP_SIGNALS_H
#define TASK_PROGRAM_STOP_SIGNALS_H

#include <chrono>
#include <string>

namespace xcptask {

void blockStopSignals();

// Waits up to `timeout` for one of them; returns the signal number, or 0.
int waitForStopSignal(std::chrono::milliseconds timeout);

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", or "signal N".
std::string stopSignalName(int signal);

// The run's stop: the first stop signal taken is kept, so that every phase that asks after it
// (connecting, each set-up command, reading a pipe, measuring, stopping) sees the same stop.
// Control thread only.
class StopRequest {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a stop signal has come, now or before; takes a pending one without waiting.
    bool requested() { return waitFor(std::chrono::milliseconds(0)); }
    // The same, waiting up to `timeout` for one when none has come yet.
    bool waitFor(std::chrono::milliseconds timeout);
    // A stop signal after the first one (the user insists): takes a pending one.
    bool another();
    int signal() const { return signal_; }
    Clock::time_point when() const { return when_; }

private:
    int signal_ = 0;
    Clock::time_point when_{};
};

}  // namespace xcptask

#endif
