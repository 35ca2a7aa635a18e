#include "xcp_master/clock_sync.h"

#include <algorithm>
#include <cstdio>

#include "host/tovrix_host.h"

namespace xcptask {

namespace {

// The library's wish for more points is followed down to this period.
constexpr std::chrono::milliseconds SHORTEST_PERIOD{100};

std::string formatPpm(const char* format, double ppm) {
    char text[32];
    std::snprintf(text, sizeof text, format, ppm);
    return text;
}

}  // namespace

ClockSync::ClockSync(XcpSession& session, double intervalSeconds, double maxDriftPpm)
    : session_(session),
      interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(intervalSeconds))),
      maxDriftPpm_(maxDriftPpm) {}

std::string ClockSync::begin(const SlaveDaqLayout& layout, Clock::time_point now) {
    if (layout.timestampBytes != 4) {
        return "--clock-sync needs 4-byte timestamps; the slave sends " +
               std::to_string(layout.timestampBytes) +
               "-byte ones: the sample times follow the slave's counter alone";
    }
    tickNs_ = layout.tickNs;
    measlink::setClockCorrelationMaxDriftPpm(maxDriftPpm_);
    measlink::enableClockCorrelation();
    running_ = true;
    next_ = now;
    warmUntil_ = now + WARM_UP;
    wantedSeen_ = 0;
    offReason_.clear();
    return {};
}

std::string ClockSync::refusalReason(const clockCorrelationState& state, double maxDriftPpm) {
    switch (state.refusal) {
        case clockCorrelationDriftBeyondBound:
            return "implausible GET_DAQ_CLOCK answers: drift " +
                   formatPpm("%+.0f", state.refusedDriftPpm) + " ppm, beyond " +
                   formatPpm("%.0f", maxDriftPpm) + " ppm";
        case clockCorrelationUnitsDiffer: {
            char ratio[64];
            if (state.unitsRatio >= 1.0) {
                std::snprintf(ratio, sizeof ratio, "1/%.0f of", state.unitsRatio);
            } else {
                std::snprintf(ratio, sizeof ratio, "%.0f times", 1.0 / state.unitsRatio);
            }
            return std::string("GET_DAQ_CLOCK counts in other units than the DAQ timestamps (") +
                   ratio + " their rate)";
        }
        case clockCorrelationContradictsTimestamps:
            return "GET_DAQ_CLOCK answers contradict the DAQ timestamps (" +
                   std::to_string(state.pointsContradicting) + " of " +
                   std::to_string(state.pointsChecked) + " points)";
        default:
            return {};
    }
}

std::string ClockSync::refusalNote(const clockCorrelationState& state, double maxDriftPpm) {
    return "clock sync ends: " + refusalReason(state, maxDriftPpm) +
           "; the sample times follow the slave's counter alone";
}

std::string ClockSync::endOnRefusal(const clockCorrelationState& state) {
    running_ = false;
    measlink::disableClockCorrelation();
    offReason_ = refusalReason(state, maxDriftPpm_);
    return refusalNote(state, maxDriftPpm_);
}

std::string ClockSync::poll(Clock::time_point now) {
    if (!running_) return {};
    clockCorrelationState state = info();
    if (state.refusal != clockCorrelationNone) return endOnRefusal(state);
    // Packets that arrived far later after their line's time than before: a point at once tells
    // a step of the slave's clock from a slower way.
    if (state.pointsWanted != wantedSeen_) {
        wantedSeen_ = state.pointsWanted;
        next_ = std::min(next_, now);
    }
    if (now < next_) return {};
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
    state = info();
    if (state.refusal != clockCorrelationNone) return endOnRefusal(state);
    if (state.clockSteps != stepsSeen_) {
        stepsSeen_ = state.clockSteps;
        warmUntil_ = now + WARM_UP;
    }
    Clock::duration period = interval_;
    if (state.pointPeriodNsec > 0) {
        const auto wanted = std::max<Clock::duration>(
            std::chrono::nanoseconds(state.pointPeriodNsec), SHORTEST_PERIOD);
        period = std::min(period, wanted);
    }
    if (now < warmUntil_) period = std::min<Clock::duration>(WARM_UP_PERIOD, period);
    next_ = std::max(next_ + period, now);
    return {};
}

void ClockSync::end() {
    if (!running_) return;
    running_ = false;
    measlink::disableClockCorrelation();
}

clockCorrelationState ClockSync::info() const {
    clockCorrelationState state{};
    measlink::getClockCorrelationState(&state);
    return state;
}

}  // namespace xcptask
