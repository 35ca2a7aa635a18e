// The host stand-in's part of the process state (libtovrix_standin): variables, faults, the call
// list, the test clock and the task names this process registered.
#ifndef MEASLINK_TESTS_STATE_HOST_STANDIN_H
#define MEASLINK_TESTS_STATE_HOST_STANDIN_H

#include "host/standin/tovrix_standin.h"

namespace test_support {

struct HostStandinState {
    static void reset() { tovrix_standin::reset(); }
    // Whatever a test left in the stand-in is the test's own business; the reset forgets it.
    static void check() {}
};

}  // namespace test_support

#endif
