// --clock-sync: correlates the slave's clock with the host's while DAQ runs.
//
// Before DAQ starts, begin() switches libmeaslink to correlated sample times. During DAQ the
// control thread calls poll() on every pass of its loop; when a point is due it reads the host
// clock (SrrClockGettime(5), the clock the sample times are on), sends GET_DAQ_CLOCK, reads the
// host clock again as the response is in, and hands the three readings to
// measlink::addClockCorrelationPoint. Points are asked for every WARM_UP_PERIOD for the first
// WARM_UP after the start and after each step of the slave's clock the library detected, then
// every `interval`: a fitted line is only as good as its points are many, and the first seconds
// after a start or a step have the fewest.
//
// After the warm-up the library may want points more often than `interval` (an oscillator whose
// rate wanders: clockCorrelationState::pointPeriodNsec), and at once when packets arrived far
// later after their line's time than before (pointsWanted moved): poll() follows both.
//
// A point whose command timed out, could not be sent or had to be sent again (ERR_CMD_BUSY) is
// counted and skipped: the run's silence and status rules judge the connection. A slave that
// refuses GET_DAQ_CLOCK ends the sync for the run (the counter rule stamps the samples from then
// on) with a note, and so does a library that found the answers implausible (a drift beyond the
// bound, a clock of other units, answers that contradict the DAQ timestamps): offReason() then says
// why, for the summary.
#ifndef XCP_MASTER_CLOCK_SYNC_H
#define XCP_MASTER_CLOCK_SYNC_H

#include <chrono>
#include <cstdint>
#include <string>

#include "xcp_daq/measlink.h"
#include "xcp_master/daq_message_rewriter.h"
#include "xcp_master/xcp_session.h"

namespace xcptask {

class ClockSync {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds WARM_UP{60};
    static constexpr std::chrono::milliseconds WARM_UP_PERIOD{50};

    // maxDriftPpm: the largest drift the fit may show (measlink::setClockCorrelationMaxDriftPpm).
    ClockSync(XcpSession& session, double intervalSeconds,
              double maxDriftPpm = MEASLINK_DEFAULT_CLOCK_MAX_DRIFT_PPM);

    // Switches the library to correlated mode. Returns an empty text, or why it cannot run
    // with this slave (its timestamps are not 4 bytes: the library's counter is 32 bits of
    // nanoseconds, GET_DAQ_CLOCK's value must extend the same way).
    std::string begin(const SlaveDaqLayout& layout, Clock::time_point now);
    // Asks for a point when one is due. Returns a note when the sync ends: the slave refused, or
    // the library switched the correlation off.
    std::string poll(Clock::time_point now);
    // Back to the counter rule (after DAQ stopped); the figures stay readable.
    void end();

    bool running() const { return running_; }
    uint64_t answered() const { return answered_; }  // responses taken from the slave
    uint64_t failed() const { return failed_; }
    clockCorrelationState info() const;
    // Why the library switched the correlation off, in a few words; empty while it did not.
    const std::string& offReason() const { return offReason_; }

    // The note and the summary's words for a correlation that switched itself off.
    static std::string refusalNote(const clockCorrelationState& state, double maxDriftPpm);
    static std::string refusalReason(const clockCorrelationState& state, double maxDriftPpm);

private:
    std::string endOnRefusal(const clockCorrelationState& state);

    XcpSession& session_;
    Clock::duration interval_;
    double maxDriftPpm_;
    bool running_ = false;
    uint64_t tickNs_ = 1;
    Clock::time_point next_{};
    Clock::time_point warmUntil_{};
    uint64_t stepsSeen_ = 0;
    uint64_t wantedSeen_ = 0;
    std::string offReason_;
    uint64_t answered_ = 0;
    uint64_t failed_ = 0;
};

}  // namespace xcptask

#endif
