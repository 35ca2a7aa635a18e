// Process-wide state of the measurement path that is not part of the published interface.
//
// Everything here has hidden visibility: libmeaslink does not export it, and white-box tests reach
// it by linking the measlink_testing archive. The other parts of that seam: the diagnostic
// channel's capturing sink (diagnostics_capture.h) and the registry behind resetProcessState
// (process_state.h).
#ifndef MEASLINK_INTERNAL_H
#define MEASLINK_INTERNAL_H

#include <cstdint>
#include <ctime>

#include "xcp_daq/measlink.h"

// Sample-time state of the decoder. Worker thread only (the decoder and calculate_rollover run on
// it); no lock. Tests touch it only while no worker runs.
extern timespec CorrectedSampleTime;  // the reconstructed sample time; {0, 0} until a timestamp
extern uint32_t LastTimeValue_nsec;   // the previous time-stamped packet's counter value
extern uint32_t TimeValue_nsec;       // the current time-stamped packet's counter value

// Wall-clock time at which the worker took its first frame after the last start; tv_sec 0 means
// no frame was taken yet. Written by startWorkerThreads before the worker is created (creating
// the thread orders that write before the worker's reads), then only by the worker.
extern timespec FirstSampleTime;

// value clamped to [minimum, maximum]: maximum is tested first, so NaN passes through unchanged
// and, with minimum > maximum, values above maximum give maximum and all others minimum.
double check_bounds(double value, double maximum, double minimum);

namespace measlink_internal {

// DAQ list mode bit that marks the time-stamped ODT of a DAQ list (ASAM XCP DAQ list mode).
inline constexpr uint8_t DAQ_MODE_TIMESTAMP = 0x10;

// PIDs up to this one are DAQ packets; 0xC0 and above are responses, events and the rest.
inline constexpr uint8_t LAST_DAQ_PID = 0xBF;

// State that calculate_rollover keeps between calls; worker thread only.
struct SampleClockState {
    timespec lastSampleTime{0, 0};  // host clock at the previous call; tv_sec 0: none yet
    bool firstTime = true;          // true until the first call seeds the sample time
};
extern SampleClockState sampleClock;

// The body of calculate_rollover with the host clock reading `now` passed in, so that the
// resynchronisation rule can be exercised with chosen clock readings.
int64_t advanceSampleTime(SampleClockState& state, uint32_t timestamp, uint32_t* lastTimestamp,
                          timespec* sampleTime, const timespec* firstSampleTime, timespec now);

// Whether a raw data type can describe a value of `size` bytes.
bool dataTypeFitsSize(measurementDataType type, int size);

// Stops and joins the process's worker if `object` started it; ~measlink's first step.
void stopWorkerStartedBy(const measlink* object);

// Puts every piece of process-wide state of the library back to its state at load: each unit
// that owns such state registers its reset with ProcessStateReset (process_state.h) beside the
// variables, and this runs them all. Among them: the frame queue (frames and their counts) with
// its limit and the stop's drain time, the path's counts and rate limits, the sample-time state,
// FirstSampleTime, the processing and stop flags, the decode plan and the clock correlation.
// Not the model tables (clearModelTables). Only while no worker runs; for tests and benchmarks.
void resetProcessState();

// Empties the registration tables of every DAQ list (odtInfo, odtEntries, entriesByName). The
// entries themselves stay allocated: the library may still hold pointers to them. Only while no
// worker runs; for tests and benchmarks.
void clearModelTables();

// Empties what the spec reader and setSpecFileName fill: every DAQ list's name, resource,
// trigger, variable names and records, the list count, the registered name (also the exported
// Registered_name), the server's host and port, the A2L names and the spec file's name and path.
// The open files stay as they are. Only while no worker runs; for tests.
void clearSpecContent();

}  // namespace measlink_internal

#endif
