// How a measurement run ends on a failure: one error type with the exit code, and the one place
// where the master's own exceptions become exit codes and messages.
#ifndef TASK_PROGRAM_RUN_ERROR_H
#define TASK_PROGRAM_RUN_ERROR_H

#include <exception>
#include <string>

#include "tools/task_program/measurement_run.h"

namespace xcptask {

// Ends the run with an exit code (measurement_run.h) and a message for standard error.
struct RunError {
    int code;
    std::string message;

    // No further command is sent to the slave after such a failure.
    bool lostConnection() const { return code == kExitLostConnection; }
};

// A failure of the run's set-up or of stopping the slave. A RunError stays as it is; the
// master's exceptions give the configuration code (A2L file, plan, ODT packing, the slave's
// capabilities, a refused command, a malformed response) or, for a command that timed out or
// could not be sent, the lost connection, naming the slave at `where` ("HOST:PORT") when it is
// known; any other exception gives `otherCode`.
RunError runErrorOf(const std::exception_ptr& failure, int otherCode = kExitInternal,
                    const std::string& where = "");

// A failure of CONNECT to the slave at `where` ("HOST:PORT"): as runErrorOf, the lost
// connection naming the slave, and ERR_ACCESS_DENIED as another master's session.
RunError connectErrorOf(const std::exception_ptr& failure, const std::string& where);

// A failure of the status request while measuring; `why` is what led to asking ("no DAQ data
// for 2.0 s and ", or ""); a lost connection names the slave at `where`. ERR_ACCESS_DENIED means
// another master took the session over.
RunError statusErrorOf(const std::exception_ptr& failure, const std::string& why,
                       const std::string& where = "");

bool isTimeout(const std::exception_ptr& failure);

}  // namespace xcptask

#endif
