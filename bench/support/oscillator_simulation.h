// A simulated slave oscillator against the clock correlation, on the host stand-in's virtual
// clock: the slave's counter runs at 1 + drift, the drift wandering in a random walk (a new rate
// each second), and may step once; DAQ samples and GET_DAQ_CLOCK points arrive with jitter, and
// every sample time that calculate_rollover gives is compared with the true sampling time.
// Deterministic for a seed; simulated time only, so a day takes seconds and ten minutes less
// than one.
//
// The points are asked for as the task program's clock sync asks for them: every 50 ms for the
// first minute and for a minute after each step the library detected, then once a pointPeriod,
// and at once when the library asks for one.
#ifndef MEASLINK_BENCH_OSCILLATOR_SIMULATION_H
#define MEASLINK_BENCH_OSCILLATOR_SIMULATION_H

#include <cstdint>

#include "xcp_daq/measlink.h"

namespace oscillator_sim {

inline constexpr int64_t USEC = 1000;
inline constexpr int64_t MSEC = 1000000;
inline constexpr int64_t SEC = 1000000000;

// What the slave answers to GET_DAQ_CLOCK.
enum class Answers {
    Counter,       // its counter, as the DAQ timestamps carry it
    ByteSwapped,   // the counter's four bytes in the other order
    Random,        // anything
    Microseconds,  // a clock of microseconds instead of the timestamps' nanoseconds
};

struct Scenario {
    double driftPpm = 50.0;  // the slave's rate at the start, less one
    double wanderPpm = 0.0;  // standard deviation of the rate's change per second (ppm/sqrt(s))
    int64_t duration = 600 * SEC;
    uint64_t seed = 1;
    int64_t stepAt = -1;  // host time from the start of the slave clock's one step; < 0 never
    int64_t stepBy = 0;   // negative: back
    int64_t samplePeriod = 50 * MSEC;
    int64_t pointPeriod = 1 * SEC;  // after the first minute
    bool followWander = true;       // more often when the library wants (pointPeriodNsec)
    // The slave reads its clock as soon as the command is in and answers 0 to 2 ms later; by
    // default either leg of the round trip takes 0 to 1 ms.
    bool slowAnswers = false;
    // From this host time on, samples arrive this much later than before (a queue on the way).
    int64_t latencyJumpAt = -1;
    int64_t latencyJumpBy = 0;
    int64_t warmUp = 10 * SEC;  // errors are not counted before
    int64_t deliveryDelay = 0;  // added to every sample's 0.1 to 0.6 ms on the way
    int lateEvery = 0;          // every so many samples one arrives lateBy later (0: none)
    int64_t lateBy = 0;
    Answers answers = Answers::Counter;
    double maxDriftPpm = 0.0;  // the library's bound (setClockCorrelationMaxDriftPpm); 0: default
};

struct Result {
    int64_t largestError = 0;            // |sample time - true time| after warm-up, off the step
    double rmsError = 0.0;               // root mean square of the same
    int64_t largestErrorAroundStep = 0;  // from the step until 10 s after its detection
    int64_t timeOffAroundStep = 0;       // true time during which samples were > 2 ms off there
    int64_t largestErrorAfterJump = 0;   // the first 5 s after the latency jump
    int64_t wentBack = 0;                // samples stamped before the one before them
    // |spacing of two samples' times - spacing of their true times|, for samples in order after
    // warm-up and off the step: how far a change of the line shows from one sample to the next.
    int64_t largestSpacingError = 0;
    // Samples whose time differs from the counter rule's (the sample time before it advanced by
    // the counter's increment) after the correlation switched itself off.
    int64_t offCounterRule = 0;
    uint64_t falseSteps = 0;         // steps detected beyond the scenario's own
    int64_t stepDetectedAfter = -1;  // host time from the step to its detection
    double finalRatePpm = 0.0;       // the simulated slave's rate at the end
    clockCorrelationState info{};
};

Result run(const Scenario& scenario);

}  // namespace oscillator_sim

#endif
