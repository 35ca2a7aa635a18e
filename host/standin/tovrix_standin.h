// Control interface of our stand-in for the Tovrix host runtime.
//
// The stand-in (libtovrix_standin) implements every operation of host/tovrix_host.h so that the
// measurement libraries build, run and are tested on a machine without the real host. This header
// is what tools and tests use to drive it: define variables, read back what was written to them,
// watch writes, make operations fail and list the calls made. libmeaslink never includes it.
//
// Threads: every function here may be called from any thread. Variable writes (set_daq_integer,
// set_daq_real) come from the measurement worker and never take a lock; readers get a consistent
// snapshot through a per-variable sequence counter.
#ifndef TOVRIX_STANDIN_H
#define TOVRIX_STANDIN_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define TOVRIX_STANDIN_API __attribute__((visibility("default")))
#else
#define TOVRIX_STANDIN_API
#endif

namespace tovrix_standin {

// Ways in which the stand-in can be told to fail, one per failure path a task must handle.
enum class Fault {
    HostNotRunning,      // link_to_memory returns 0
    NameTaken,           // _qnx_name_locate reports every name as registered
    EventAttachFails,    // event_attach returns a non-zero status (fault value, default 5)
    NameAttachFails,     // SrrNameAttach returns -1
    VariableNotFound,    // find_variable returns a non-zero status (fault value, default 3)
    NoVariableAddress,   // get_vrbl_adr returns null
    SetupWithoutObject,  // daq_variable_setup leaves the record's object null
};

// Clears faults, the call list, every variable and the names this process registered.
// Records bound before a reset keep pointing at retired variables, which stay allocated.
TOVRIX_STANDIN_API void reset();

TOVRIX_STANDIN_API void set_fault(Fault fault, bool active, int value = 0);

// Defines (or redefines the kind, owner and flag of) a variable. kind: 1 real, 2 integer, 3 double.
// Returns false for an empty name or a kind other than 1, 2 and 3.
TOVRIX_STANDIN_API bool define_variable(const std::string& name, int kind,
                                        const std::string& ownerTask = "",
                                        uint16_t measuredFlag = 0);

struct VariableState {
    bool exists = false;
    int kind = 0;
    std::string ownerTask;
    uint16_t measuredFlag = 0;
    int32_t integerValue = 0;  // last set_daq_integer value
    double realValue = 0.0;    // last set_daq_real value (or the integer value as a real)
    timespec sampleTime{};     // sample time of the last write
    uint64_t writes = 0;       // number of set_daq_* calls on the variable
};

TOVRIX_STANDIN_API VariableState read_variable(const std::string& name);
TOVRIX_STANDIN_API std::vector<std::string> variable_names();

// Total number of set_daq_integer and set_daq_real calls since the last reset.
TOVRIX_STANDIN_API uint64_t total_writes();

// Sees every variable write, on the writing thread, after the value is stored. Keep it short:
// it runs on the measurement path. Pass an empty function to remove it. A write reads the
// observer without a lock, so one under way while it is replaced or removed may still call the
// one before; every observer set stays allocated until the program ends.
struct Write {
    const char* name;
    int kind;
    bool isInteger;
    int32_t integerValue;
    double realValue;
    timespec sampleTime;
};
using WriteObserver = std::function<void(const Write&)>;
TOVRIX_STANDIN_API void set_write_observer(WriteObserver observer);

// The calls made to the host operations, oldest first, as "name(arg,arg,...)" with strings
// quoted, for example setprio(0,22) or find_variable("speed"). Variable writes (counted per
// variable instead) and clock reads are not listed: they run once per value. At most 100000 calls
// are listed after a reset or clear_calls(); later ones are not.
TOVRIX_STANDIN_API std::vector<std::string> calls();
TOVRIX_STANDIN_API void clear_calls();

// Where log_error writes its lines: standard error (empty path, the default) or a file.
// Each line is also kept in memory for messages().
TOVRIX_STANDIN_API void set_error_log(const std::string& path);
TOVRIX_STANDIN_API std::vector<std::string> messages();

// A clock under the test's control for SrrClockGettime: while set, every reading returns the
// time last given (nothing advances it but the next call); clear_test_clock() (and reset()) go
// back to CLOCK_REALTIME. Any thread; the reading is one atomic load.
TOVRIX_STANDIN_API void set_test_clock(timespec now);
TOVRIX_STANDIN_API void clear_test_clock();

}  // namespace tovrix_standin

#endif
