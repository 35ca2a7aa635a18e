// CommandChannel over Transport_udp.
//
// writeFrame sends the command (taking back the count of the previous response); the wait for
// the count to rise again is our own, on the transport's published response channel 0, so that
// the time-out is the task program's (the transport's own waits add up to 20 s). Once a response
// is counted, getReceivedResponseFromQueue fetches it without waiting.
#ifndef TASK_PROGRAM_TRANSPORT_CHANNEL_H
#define TASK_PROGRAM_TRANSPORT_CHANNEL_H

#include "tools/task_program/xcp_session.h"

namespace xcptask {

class TransportChannel : public CommandChannel {
public:
    explicit TransportChannel(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result exchange(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) override;
    std::chrono::milliseconds timeout() const override { return timeout_; }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace xcptask

#endif
