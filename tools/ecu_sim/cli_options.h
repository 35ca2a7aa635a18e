// The ecu_sim command line (see README.md for every option).
#ifndef ECUSIM_CLI_OPTIONS_H
#define ECUSIM_CLI_OPTIONS_H

#include <optional>
#include <ostream>

#include "tools/ecu_sim/simulator.h"

namespace ecusim {

// Reads the command line into `options` and checks it. Returns nullopt when the program is to
// run, or its exit code when it is to end now: 0 after --help (written to `out`), 2 after a
// wrong option (the reason written to `err`).
std::optional<int> parseCommandLine(int argc, const char* const* argv, SimulatorOptions& options,
                                    std::ostream& out, std::ostream& err);

}  // namespace ecusim

#endif
