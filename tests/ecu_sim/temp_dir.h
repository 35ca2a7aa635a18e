// The shared temporary directory and file reader, under the names the simulator's tests use.
#ifndef ECUSIM_TESTS_TEMP_DIR_H
#define ECUSIM_TESTS_TEMP_DIR_H

#include "tests/support/temp_dir.h"

namespace ecusim::testing {

using test_support::TempDir;
inline std::string readText(const std::string& path) { return test_support::readFile(path); }

}  // namespace ecusim::testing

#endif
