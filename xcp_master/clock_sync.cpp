#include "xcp_master/clock_sync.h"

#include "host/tovrix_host.h"

namespace xcptask {

ClockSync::ClockSync(XcpSession& session, double intervalSeconds)
    : session_(session),
      interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(intervalSeconds))) {}

std::string ClockSync::begin(const SlaveDaqLayout& layout, Clock::time_point now) {
    if (layout.timestampBytes != 4) {
        return "--clock-sync needs 4-byte timestamps; the slave sends " +
               std::to_string(layout.timestampBytes) +
               "-byte ones: the sample times follow the slave's counter alone";
    }
    tickNs_ = layout.tickNs;
    measlink::enableClockCorrelation();
    running_ = true;
    next_ = now;
    warmUntil_ = now + WARM_UP;
    return {};
}

std::string ClockSync::poll(Clock::time_point now) {
    if (!running_ || now < next_) return {};
    timespec before{};
    timespec after{};
    try {
        SrrClockGettime(5, &before);
        const uint32_t ticks = session_.getDaqClock();
        SrrClockGettime(5, &after);
        ++answered_;
        if (session_.lastSends() > 1) {
            // Asked again after ERR_CMD_BUSY: the first reading of the host clock is not the
            // time of the answer's command.
            ++failed_;
        } else {
            // The decoder's counter: the slave's ticks in nanoseconds, modulo 2^32, as the DAQ
            // message rewriter turns the timestamps of 4-byte ticks.
            const auto nanoseconds = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * tickNs_);
            measlink::addClockCorrelationPoint(nanoseconds, &before, &after);
        }
    } catch (const XcpCommandError& e) {
        ++answered_;
        running_ = false;
        measlink::disableClockCorrelation();
        return std::string("clock sync ends: ") + e.what() +
               "; the sample times follow the slave's counter alone";
    } catch (const StopRequested&) {
        // The run is ending: the unanswered request is no failed point.
        return {};
    } catch (const std::exception&) {
        ++failed_;
    }
    const clockCorrelationInfo state = info();
    if (state.clockSteps != stepsSeen_) {
        stepsSeen_ = state.clockSteps;
        warmUntil_ = now + WARM_UP;
    }
    const Clock::duration period =
        now < warmUntil_ ? std::min<Clock::duration>(WARM_UP_PERIOD, interval_) : interval_;
    next_ = std::max(next_ + period, now);
    return {};
}

void ClockSync::end() {
    if (!running_) return;
    running_ = false;
    measlink::disableClockCorrelation();
}

clockCorrelationInfo ClockSync::info() const {
    clockCorrelationInfo state{};
    measlink::getClockCorrelationInfo(&state);
    return state;
}

}  // namespace xcptask
