// SIGINT and SIGTERM as a request to stop the measurement.
//
// blockStopSignals() must run in main before any thread exists, so that every thread inherits
// the mask and the signals stay pending until the control thread takes them with
// waitForStopSignal(); no handler runs, so nothing has to be async-signal-safe.
#ifndef TASK_PROGRAM_STOP_SIGNALS_H
#define TASK_PROGRAM_STOP_SIGNALS_H

#include <chrono>

namespace xcptask {

void blockStopSignals();

// Waits up to `timeout` for SIGINT or SIGTERM; returns the signal number, or 0.
int waitForStopSignal(std::chrono::milliseconds timeout);

}  // namespace xcptask

#endif
