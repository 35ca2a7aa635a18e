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

}  // namespace xcptask

#endif
