// The XCP master's side of a measurement: connect, learn what the slave offers, configure its
// dynamic DAQ lists to mirror a measurement plan, start and stop them, disconnect.
//
// Every command's response is checked: an error packet throws XcpCommandError (after ERR_CMD_BUSY
// the command is repeated, up to kBusyRepeats times within its time-out), a command that
// could not be sent throws XcpSendError, no answer within the channel's time-out throws XcpTimeout,
// a response that is too short or not a response at all throws XcpProtocolError. Each names the
// command. A stop during the wait for an answer throws StopRequested (stop_request.h).
#ifndef XCP_MASTER_XCP_SESSION_H
#define XCP_MASTER_XCP_SESSION_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "xcp_master/daq_message_rewriter.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/stop_request.h"
#include "xcp_master/xcp_protocol.h"

namespace xcptask {

// Sends one command packet and hands back the packet that answers it.
class CommandChannel {
public:
    // Stopped: the command was sent, and a stop ended the wait for its answer.
    enum class Status { Answered, TimedOut, Failed, SendFailed, Stopped };
    struct Result {
        Status status = Status::Failed;
        int code = 0;  // the transport's code when Failed, the stack's send result when SendFailed
    };

    virtual ~CommandChannel() = default;
    // Waits for the answer until `deadline` at most.
    virtual Result exchange(const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                            std::chrono::steady_clock::time_point deadline) = 0;
    virtual std::chrono::milliseconds timeout() const = 0;
};

class XcpCommandError : public std::runtime_error {
public:
    // `what` follows the command's name: "the slave refused ALLOC_DAQ of 3 DAQ lists: ...".
    XcpCommandError(uint8_t command, uint8_t errorCode, const std::string& what = "");
    uint8_t command;
    uint8_t errorCode;
};

// The slave refused WRITE_DAQ of one planned signal (the message names it and its address).
class WriteDaqRefused : public XcpCommandError {
public:
    WriteDaqRefused(uint8_t code, const std::string& what, size_t list, size_t signal)
        : XcpCommandError(xcp::WRITE_DAQ, code, what), listIndex(list), signalIndex(signal) {}
    size_t listIndex;    // into the plan's lists
    size_t signalIndex;  // into that list's signals
};

class XcpTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command could not be sent at all (the stack's send failed): the slave cannot be reached.
class XcpSendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The slave lacks something the measurement needs.
class SlaveCapabilityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SlaveInfo {
    xcp::ConnectInfo connect;
    xcp::StatusInfo status;
    xcp::CommModeInfo commMode;
    xcp::DaqProcessorInfo daqProcessor;
    std::optional<xcp::DaqResolutionInfo> daqResolution;  // absent when the slave lacks it
};

// How the slave lays out its DAQ messages, from GET_DAQ_PROCESSOR_INFO and
// GET_DAQ_RESOLUTION_INFO (without the latter: 4-byte nanosecond timestamps). Throws
// SlaveCapabilityError for a timestamp that cannot be turned into nanoseconds.
SlaveDaqLayout daqLayoutOf(const SlaveInfo& slave);

// Checks what the slave offers against what the measurement needs (DAQ resource, byte address
// granularity, dynamic DAQ, time-stamped packets, a timestamp the master can turn into
// nanoseconds, enough event channels) and gives the packing limits. MAX_DAQ is not taken as a
// limit: with dynamic DAQ many slaves report the lists allocated so far, and ALLOC_DAQ's answer
// decides. Notes a list whose cycle is longer than the timestamp counter's period. Throws
// SlaveCapabilityError.
PackingLimits checkSlave(const SlaveInfo& slave, const MeasurementPlan& plan,
                         std::vector<std::string>& notes);

class XcpSession {
public:
    static constexpr int kBusyRepeats = 10;

    explicit XcpSession(CommandChannel& channel) : channel_(channel) {}

    // CONNECT, GET_STATUS, GET_COMM_MODE_INFO, GET_DAQ_PROCESSOR_INFO, GET_DAQ_RESOLUTION_INFO.
    SlaveInfo connect();
    xcp::StatusInfo getStatus();
    // GET_DAQ_CLOCK: the slave's clock in the ticks of its DAQ timestamps.
    uint32_t getDaqClock();
    // FREE_DAQ, ALLOC_DAQ, ALLOC_ODT and ALLOC_ODT_ENTRY for every list and ODT, SET_DAQ_PTR and
    // WRITE_DAQ for every entry, SET_DAQ_LIST_MODE with timestamps on the list's event channel,
    // and START_STOP_DAQ_LIST (select) for every list. Lists are numbered as in the plan, from
    // `firstDynamicList` (MIN_DAQ) on; a number the plan skips is allocated and left without
    // ODTs. Returns each planned list's FIRST_PID, in plan order. A refused WRITE_DAQ throws
    // WriteDaqRefused.
    std::vector<uint8_t> configureDaq(const MeasurementPlan& plan, int firstDynamicList = 0);
    void startDaq();  // START_STOP_SYNCH start selected
    void stopDaq();   // START_STOP_SYNCH stop all
    void disconnect();
    // The slave's A2L file: GET_ID with identification type 4, then UPLOAD in chunks of MAX_CTO
    // less one byte from the MTA that GET_ID's answer set. Throws SlaveCapabilityError when the
    // slave has no A2L file to give (a refused GET_ID, length 0), gives it compressed or
    // encrypted, or gives more than `limit` bytes. `stop` is asked between the chunks (each answer
    // comes too soon for the channel's own wait to ask it) and ends the upload with StopRequested.
    std::string uploadA2lFile(uint64_t limit, const StopCheck& stop = {});

    xcp::ByteOrder byteOrder() const { return order_; }
    bool connected() const { return connected_; }
    // How often the last command was sent: more than once after ERR_CMD_BUSY.
    int lastSends() const { return lastSends_; }

private:
    // Sends the command and returns the positive response.
    std::vector<uint8_t> command(const std::vector<uint8_t>& packet);

    CommandChannel& channel_;
    xcp::ByteOrder order_ = xcp::ByteOrder::Intel;
    uint8_t maxCto_ = 8;
    bool connected_ = false;
    int lastSends_ = 0;
};

}  // namespace xcptask

#endif
