#include "xcp_master/transport_channel.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "transport_udp/transport_udp.h"
#include "xcp_master/response_match.h"
#include "xcp_master/xcp_protocol.h"

namespace xcptask {
namespace {

uint64_t responseCount() {
    std::lock_guard<std::mutex> lock(Transport_udp::respCv_m[0]);
    return Transport_udp::respCv_count[0].load();
}

// Takes back up to `n` counted responses, as writeFrame takes back one, so that the next wait
// returns only for a packet not yet fetched.
void takeBack(uint64_t n) {
    std::lock_guard<std::mutex> lock(Transport_udp::respCv_m[0]);
    const uint64_t count = Transport_udp::respCv_count[0].load();
    Transport_udp::respCv_count[0].store(count - std::min(count, n));
}

}  // namespace

CommandChannel::Status TransportChannel::waitForResponse(Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(Transport_udp::respCv_m[0]);
    for (;;) {
        // In slices, so that a stop is seen while the slave keeps silent.
        const auto until = stop_ ? std::min(deadline, Clock::now() + kStopPollSlice) : deadline;
        if (Transport_udp::respCv[0].wait_until(
                lock, until, [] { return Transport_udp::respCv_count[0].load() != 0; })) {
            return Status::Answered;
        }
        if (Clock::now() >= deadline) return Status::TimedOut;
        lock.unlock();
        const bool stopped = stop_ && stop_();
        lock.lock();
        if (stopped) return Status::Stopped;
    }
}

uint64_t TransportChannel::strayPackets() const {
    if (!started_) return 0;
    StackPacketCounts now;
    if (!counts(now)) return seen_;
    const uint64_t received = now.packetsKept - keptAtStart_ + drained_;
    return received > answers_ ? received - answers_ : 0;
}

void TransportChannel::reportStray(const std::string& line) {
    if (reported_ < kReportedStrays && report_) {
        report_(line);
        if (++reported_ == kReportedStrays) {
            report_("further packets that answer no command are only counted (see the summary)");
        }
    }
}

void TransportChannel::flushBefore(uint8_t command) {
    Transport_udp& transport = Transport_udp::instance();
    const uint64_t pending = responseCount();
    StackPacketCounts before;
    const bool counted = counts(before);
    transport.flushInput();
    StackPacketCounts after;
    if (counted) counts(after);
    {
        // Whatever was counted has been thrown away; a packet kept just before the flush and
        // counted just after it is taken back by writeFrame.
        std::lock_guard<std::mutex> lock(Transport_udp::respCv_m[0]);
        Transport_udp::respCv_count[0].store(0);
    }
    uint64_t extra = pending > countAfterLastExchange_ ? pending - countAfterLastExchange_ : 0;
    seen_ += extra;
    // The flush drains the socket with the driver's receive call, one packet a call, until a
    // call finds nothing: packets that had not reached the receive thread yet. (The slave sends
    // its DAQ packets ahead of the answer that stops DAQ, so none are left to drain here.)
    const uint64_t driverCalls = after.driverReceiveCalls - before.driverReceiveCalls;
    if (driverCalls > 1) {
        drained_ += driverCalls - 1;
        extra += driverCalls - 1;
    }
    // A packet that reaches the socket after the driver found it empty is taken by the stack's
    // own flush. UDP keeps no order, so even a stray sent ahead of the last answer can come that
    // late (on a loaded machine, loopback too delivers a sender's datagrams out of order).
    const uint64_t flushed = after.packetsFlushed - before.packetsFlushed;
    drained_ += flushed;
    extra += flushed;
    if (extra > 0) {
        reportStray("threw away " + std::to_string(extra) + (extra == 1 ? " packet" : " packets") +
                    " from the slave's address that answer no command, before sending " +
                    xcp::commandName(command));
    }
    countAfterLastExchange_ = 0;
}

void TransportChannel::finish() {
    if (!started_) return;
    uint64_t pending = 0;
    {
        std::unique_lock<std::mutex> lock(Transport_udp::respCv_m[0]);
        Transport_udp::respCv[0].wait_for(lock, std::chrono::milliseconds(50), [this] {
            return Transport_udp::respCv_count[0].load() > countAfterLastExchange_;
        });
        pending = Transport_udp::respCv_count[0].load();
    }
    if (pending > countAfterLastExchange_) seen_ += pending - countAfterLastExchange_;
    countAfterLastExchange_ = pending;
    const uint64_t strays = strayPackets();
    if (strays > 0 && report_) {
        report_("in all, " + std::to_string(strays) + (strays == 1 ? " packet" : " packets") +
                " from the slave's address answered no command");
    }
}

CommandChannel::Result TransportChannel::exchange(const std::vector<uint8_t>& command,
                                                  std::vector<uint8_t>& response,
                                                  Clock::time_point deadline) {
    Transport_udp& transport = Transport_udp::instance();
    const uint8_t code = command.empty() ? 0 : command[0];
    if (!started_) {
        StackPacketCounts now;
        if (counts(now)) keptAtStart_ = now.packetsKept;
        started_ = true;
    }
    if (!daqRunning_) flushBefore(code);
    countAfterLastExchange_ = 0;
    // What the answer's CTR must follow: the last answer, or a DAQ message seen since.
    bool bounded = haveLastAnswer_;
    uint16_t after = lastAnswerCtr_;
    Clock::time_point afterAt = lastAnswerAt_;
    // While DAQ runs the slave numbers its DAQ messages too: as many as it sends in the time,
    // and as many as it likes while nothing tells its rate (its data may not reach us at all).
    // START_STOP_SYNCH may start DAQ, whose first messages a slave may send before its answer.
    double rate = 0.0;
    if (daqRunning_ || code == xcp::START_STOP_SYNCH) {
        rate = intake_ != nullptr ? intake_->rateSeen() : 0.0;
        if (rate <= 0) rate = std::numeric_limits<double>::infinity();
    }
    uint16_t daqCtr = 0;
    int64_t daqNs = 0;
    // Once the intake's sequence holds the last answer, its highest is never behind it (and may
    // be more than half the counter's range ahead of it).
    if (intake_ != nullptr && intake_->highestSharedCtr(daqCtr, daqNs) &&
        (!bounded || lastAnswerInSequence_ ||
         static_cast<int16_t>(static_cast<uint16_t>(daqCtr - after)) > 0)) {
        bounded = true;
        after = daqCtr;
        afterAt = Clock::time_point(std::chrono::nanoseconds(daqNs));
    }
    transport.writeFrame(command);
    // Nothing was sent: no answer will come, and waiting for one would only hide why.
    if (const int sent = Transport_udp::lastSendStatus(); sent != 0) {
        return {Status::SendFailed, sent};
    }
    if (intake_ != nullptr) intake_->commandSent();
    const std::string name = xcp::commandName(code);
    for (;;) {
        if (const Status waited = waitForResponse(deadline); waited != Status::Answered) {
            return {waited, 0};
        }
        responseFrameData* slot = nullptr;
        const int fetched = transport.getReceivedResponseFromQueue(0, &slot);
        const FetchOutcome outcome =
            fetched == 0 ? FetchOutcome::Other : stack_.fetchOutcome(fetched);
        if (fetched == Transport_udp::kNoResponse || outcome == FetchOutcome::Nothing) {
            return {Status::TimedOut, fetched};
        }
        if (outcome == FetchOutcome::NotResponses) {
            // The transport dropped the four packets it fetched: events or PIDs 0xC0 to 0xFB.
            reportStray(
                "skipped 4 packets that are not responses (events or other PIDs) while "
                "waiting for the answer to " +
                name);
            takeBack(StackHooks::kPacketsPerDroppedFetch);
            seen_ += StackHooks::kPacketsPerDroppedFetch;
            continue;
        }
        if (fetched != 0 || slot == nullptr) return {Status::Failed, fetched};
        if (slot->length == 0) {
            // The last packet fetched was one the transport does not pass on.
            reportStray("skipped a packet that is not a response while waiting for the answer to " +
                        name);
            takeBack(1);
            ++seen_;
            continue;
        }
        const size_t length = std::min<size_t>(slot->length, sizeof slot->data);
        const std::span<const uint8_t> packet(slot->data, length);
        const ResponseFit fit = fitResponse(code, packet);
        if (fit != ResponseFit::Answers) {
            reportStray("skipped a packet that does not answer " + name + ": " +
                        describePacket(packet) +
                        (fit == ResponseFit::TooShort       ? ", too short for its answer"
                         : fit == ResponseFit::UnknownError ? ", an error code XCP does not define"
                                                            : ""));
            takeBack(1);
            ++seen_;
            continue;
        }
        uint16_t ctr = 0;
        const bool numbered = stack_.fetchedCounter(ctr);
        if (numbered && bounded) {
            const int64_t sinceNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - afterAt)
                    .count();
            if (!answerFollows(ctr, after, sinceNs, rate)) {
                reportStray("skipped a packet that does not answer " + name + ": " +
                            describePacket(packet) + ", its CTR " + std::to_string(ctr) +
                            " does not follow the slave's " + std::to_string(after));
                takeBack(1);
                ++seen_;
                continue;
            }
        }
        if (numbered) {
            haveLastAnswer_ = true;
            lastAnswerCtr_ = ctr;
            lastAnswerAt_ = Clock::now();
            lastAnswerInSequence_ = intake_ != nullptr && intake_->answerTaken(ctr);
        }
        response.assign(packet.begin(), packet.end());
        countAfterLastExchange_ = 1;
        ++answers_;
        return {Status::Answered, 0};
    }
}

}  // namespace xcptask
