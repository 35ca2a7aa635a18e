// CommandChannel over Transport_udp.
//
// writeFrame sends the command (taking back the count of the previous response); the wait for
// the count to rise again is our own, on the transport's published response channel 0, so that
// the time-out is the master's (the transport's own waits add up to 20 s). Once a response
// is counted, getReceivedResponseFromQueue fetches it without waiting.
//
// A command's answer is matched to the command (response_match.h):
// - before a command is sent, packets that arrived since the last answer answer no command; while
//   DAQ is not running they are flushed with the rest of the input (while it runs the input also
//   holds DAQ datagrams, which must not be thrown away) and the response count starts from 0;
// - after it is sent, a packet that does not answer it (an event, another PID, a response too
//   short for the command) is reported, skipped, and the wait goes on within the same time-out.
// - where the stack tells each packet's CTR (StackHooks::fetchedCounter), an answer must also
//   follow the slave's sequence: be numbered after the last answer taken and after the highest
//   DAQ message seen before the command went out (the DAQ intake's, when its DAQ messages share
//   the counter), within what the slave can have sent since (answerFollows). A repeated answer
//   (UDP duplicates datagrams) repeats its CTR, and a late answer to an earlier command is
//   numbered before the DAQ messages that came after it: both are skipped like the rest.
// A stray positive response that is long enough for the command in flight and numbered as the
// slave's next message cannot be told from its answer; the real answer then comes on top and
// is skipped as a repeat.
// The count of strays is therefore taken from the stack's own count of the packets it received
// for the transport (StackHooks::packetCounts), less the answers matched: every packet received
// is either one command's answer or a stray. A stack without such counts leaves the channel with
// the strays that it saw itself.
#ifndef XCP_MASTER_TRANSPORT_CHANNEL_H
#define XCP_MASTER_TRANSPORT_CHANNEL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "xcp_master/daq_intake.h"
#include "xcp_master/platform_hooks.h"
#include "xcp_master/stop_request.h"
#include "xcp_master/xcp_session.h"

namespace xcptask {

class TransportChannel : public CommandChannel {
public:
    // Lines about skipped packets: the first kReportedStrays are reported one by one, the rest
    // only in the count.
    static constexpr uint64_t kReportedStrays = 8;

    // The stack's hooks must outlive the channel.
    TransportChannel(std::chrono::milliseconds timeout, const StackHooks& stack)
        : timeout_(timeout), stack_(stack) {}

    Result exchange(const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                    std::chrono::steady_clock::time_point deadline) override;
    std::chrono::milliseconds timeout() const override { return timeout_; }

    // Asked while a command waits for its answer (every kStopPollSlice): when it says stop, the
    // command ends with Status::Stopped, sent but unanswered.
    void setStopCheck(StopCheck stop) { stop_ = std::move(stop); }
    // While DAQ runs, no input is flushed before a command.
    void setDaqRunning(bool running) { daqRunning_ = running; }
    // The DAQ intake that follows the slave's CTR sequence: told of every command and answer,
    // asked for the highest counter seen. It must outlive the channel's use.
    void setDaqIntake(DaqIntake* intake) { intake_ = intake; }
    // The CTR of the last answer taken, where the stack tells it.
    bool lastAnswerCtr(uint16_t& ctr) const {
        ctr = lastAnswerCtr_;
        return haveLastAnswer_;
    }
    // Where the lines about skipped packets go (standard error, in xcp_task).
    void setReporter(std::function<void(const std::string&)> report) {
        report_ = std::move(report);
    }
    // After the last command: waits briefly for an answer still on its way, and counts every
    // packet received since the last answer as a stray.
    void finish();
    // Packets from the slave's address that answered no command: every packet the stack kept
    // for the transport or a flush drained or threw away, less the answers (on a stack without
    // packet counts: the packets the channel skipped or threw away itself).
    uint64_t strayPackets() const;

private:
    using Clock = std::chrono::steady_clock;
    // Until a response is counted (Answered), the deadline passes or the stop check says stop.
    Status waitForResponse(Clock::time_point deadline) const;
    void flushBefore(uint8_t command);
    void reportStray(const std::string& line);
    // False when the stack keeps no counts.
    bool counts(StackPacketCounts& now) const { return stack_.packetCounts(now); }

    std::chrono::milliseconds timeout_;
    const StackHooks& stack_;
    bool daqRunning_ = false;
    // The response count that the previous exchange left: 1 after an answer, 0 after none.
    uint64_t countAfterLastExchange_ = 0;
    bool started_ = false;
    uint64_t keptAtStart_ = 0;  // the stack's count of kept packets before the first command
    uint64_t drained_ = 0;
    uint64_t answers_ = 0;
    uint64_t seen_ = 0;  // strays the channel skipped or threw away itself
    uint64_t reported_ = 0;
    std::function<void(const std::string&)> report_;
    StopCheck stop_;
    DaqIntake* intake_ = nullptr;
    bool haveLastAnswer_ = false;
    uint16_t lastAnswerCtr_ = 0;
    bool lastAnswerInSequence_ = false;  // the intake marked it in its sequence
    std::chrono::steady_clock::time_point lastAnswerAt_{};
};

}  // namespace xcptask

#endif
