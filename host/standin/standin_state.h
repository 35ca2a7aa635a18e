// State shared by the stand-in's units: faults and the list of calls made.
#ifndef TOVRIX_STANDIN_STATE_H
#define TOVRIX_STANDIN_STATE_H

#include <string>

#include "host/standin/tovrix_standin.h"

namespace tovrix_standin::detail {

struct FaultSetting {
    bool active;
    int value;
};

FaultSetting fault(Fault which);

// Appends one entry to the call list.
void note_call(std::string entry);

// "name" quoted for the call list; "(null)" for a null pointer.
std::string quoted(const char* text);

// Forgets the names that this process registered (part of reset()).
void release_registered_names();
// Retires every variable (part of reset()).
void reset_variables();
// Goes back to CLOCK_REALTIME for SrrClockGettime (part of reset()).
void reset_test_clock();
// The host clock: the test's clock while one is set, else CLOCK_REALTIME. 0 on success.
int read_host_clock(timespec* now);

}  // namespace tovrix_standin::detail

#endif
