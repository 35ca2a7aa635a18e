#include "xcp_master/xcp_session.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace xcptask {

XcpCommandError::XcpCommandError(uint8_t cmd, uint8_t code, const std::string& what)
    : std::runtime_error("the slave refused " + xcp::commandName(cmd) +
                         (what.empty() ? "" : " " + what) + ": " + xcp::errorName(code)),
      command(cmd),
      errorCode(code) {}

std::vector<uint8_t> XcpSession::command(const std::vector<uint8_t>& packet) {
    using Clock = std::chrono::steady_clock;
    const uint8_t code = packet.empty() ? 0 : packet[0];
    std::vector<uint8_t> response;
    const auto deadline = Clock::now() + channel_.timeout();
    // A busy slave asks for the command again; a pause lets it finish what keeps it busy.
    const auto pause =
        std::min<Clock::duration>(channel_.timeout() / 20, std::chrono::milliseconds(20));
    CommandChannel::Result result;
    for (lastSends_ = 1;; ++lastSends_) {
        response.clear();
        result = channel_.exchange(packet, response, deadline);
        const bool busy = result.status == CommandChannel::Status::Answered &&
                          response.size() >= 2 && response[0] == xcp::PID_ERROR &&
                          response[1] == xcp::ERR_CMD_BUSY;
        if (!busy || lastSends_ > kBusyRepeats || Clock::now() + pause >= deadline) break;
        std::this_thread::sleep_for(pause);
    }
    if (result.status == CommandChannel::Status::SendFailed) {
        throw XcpSendError(xcp::commandName(code) +
                           " could not be sent: the XCP stack's send failed with code " +
                           std::to_string(result.code));
    }
    if (result.status == CommandChannel::Status::Stopped) {
        throw StopRequested("stopped while waiting for the answer to " + xcp::commandName(code));
    }
    if (result.status == CommandChannel::Status::TimedOut) {
        throw XcpTimeout("no response to " + xcp::commandName(code) + " within " +
                         std::to_string(channel_.timeout().count()) + " ms");
    }
    if (result.status == CommandChannel::Status::Failed) {
        throw xcp::XcpProtocolError("no response to " + xcp::commandName(code) +
                                    ": the transport failed with code " +
                                    std::to_string(result.code));
    }
    if (!response.empty() && response[0] == xcp::PID_ERROR) {
        if (response.size() < 2) {
            throw xcp::XcpProtocolError("error packet for " + xcp::commandName(code) +
                                        " has no error code");
        }
        throw XcpCommandError(code, response[1]);
    }
    if (response.empty() || response[0] != xcp::PID_RESPONSE) {
        throw xcp::XcpProtocolError("the answer to " + xcp::commandName(code) +
                                    " is not a response packet");
    }
    return response;
}

SlaveInfo XcpSession::connect() {
    SlaveInfo info;
    info.connect = xcp::parseConnect(command(xcp::connect()));
    order_ = info.connect.byteOrder();
    maxCto_ = info.connect.maxCto;
    connected_ = true;
    info.status = xcp::parseGetStatus(command(xcp::getStatus()), order_);
    info.commMode = xcp::parseGetCommModeInfo(command(xcp::getCommModeInfo()));
    info.daqProcessor = xcp::parseGetDaqProcessorInfo(command(xcp::getDaqProcessorInfo()), order_);
    try {
        info.daqResolution =
            xcp::parseGetDaqResolutionInfo(command(xcp::getDaqResolutionInfo()), order_);
    } catch (const XcpCommandError& e) {
        // An optional command; without it the decoder's 4-byte nanosecond timestamps are assumed.
        if (e.errorCode != xcp::ERR_CMD_UNKNOWN) throw;
    }
    return info;
}

xcp::StatusInfo XcpSession::getStatus() {
    return xcp::parseGetStatus(command(xcp::getStatus()), order_);
}

uint32_t XcpSession::getDaqClock() {
    return xcp::parseGetDaqClock(command(xcp::getDaqClock()), order_);
}

std::vector<uint8_t> XcpSession::configureDaq(const MeasurementPlan& plan, int firstDynamicList) {
    const auto slaveList = [&](const PlannedList& list) {
        return static_cast<uint16_t>(firstDynamicList + list.daqList);
    };
    command(xcp::freeDaq());
    const auto lists = static_cast<uint16_t>(plan.daqListCount());
    try {
        command(xcp::allocDaq(lists, order_));
    } catch (const XcpCommandError& e) {
        throw XcpCommandError(
            e.command, e.errorCode,
            "of " + std::to_string(lists) + " DAQ list" + (lists == 1 ? "" : "s"));
    }
    for (const PlannedList& list : plan.lists) {
        command(xcp::allocOdt(slaveList(list), static_cast<uint8_t>(list.odts.size()), order_));
    }
    for (const PlannedList& list : plan.lists) {
        for (size_t o = 0; o < list.odts.size(); ++o) {
            command(xcp::allocOdtEntry(slaveList(list), static_cast<uint8_t>(o),
                                       static_cast<uint8_t>(list.odts[o].signals.size()), order_));
        }
    }
    for (const PlannedList& list : plan.lists) {
        const uint16_t daq = slaveList(list);
        for (size_t o = 0; o < list.odts.size(); ++o) {
            const std::vector<int>& members = list.odts[o].signals;
            for (size_t e = 0; e < members.size(); ++e) {
                const PlannedSignal& s = list.signals[static_cast<size_t>(members[e])];
                command(
                    xcp::setDaqPtr(daq, static_cast<uint8_t>(o), static_cast<uint8_t>(e), order_));
                try {
                    command(xcp::writeDaq(static_cast<uint8_t>(s.size),
                                          s.measurement.addressExtension,
                                          s.measurement.ecuAddress.value_or(0), order_));
                } catch (const XcpCommandError& refused) {
                    char address[16];
                    std::snprintf(address, sizeof address, "0x%08X",
                                  s.measurement.ecuAddress.value_or(0));
                    std::string what = "of " + s.name + " at " + address;
                    if (s.measurement.addressExtension != 0) {
                        what +=
                            " (extension " + std::to_string(s.measurement.addressExtension) + ")";
                    }
                    throw WriteDaqRefused(refused.errorCode, what,
                                          static_cast<size_t>(&list - plan.lists.data()),
                                          static_cast<size_t>(members[e]));
                }
            }
        }
    }
    std::vector<uint8_t> firstPids;
    for (const PlannedList& list : plan.lists) {
        const uint16_t daq = slaveList(list);
        command(xcp::setDaqListMode(xcp::DAQ_LIST_MODE_TIMESTAMP, daq, list.eventChannel, 1, 0,
                                    order_));
        // With relative ODT numbers FIRST_PID says nothing the packets need; with absolute ones
        // it is the PID of the list's first ODT.
        firstPids.push_back(xcp::parseStartStopDaqList(
            command(xcp::startStopDaqList(xcp::StartStopMode::Select, daq, order_))));
    }
    return firstPids;
}

void XcpSession::startDaq() { command(xcp::startStopSynch(xcp::SynchMode::StartSelected)); }

void XcpSession::stopDaq() { command(xcp::startStopSynch(xcp::SynchMode::StopAll)); }

void XcpSession::disconnect() {
    command(xcp::disconnect());
    connected_ = false;
}

std::string XcpSession::uploadA2lFile(uint64_t limit, const StopCheck& stop) {
    xcp::IdentificationInfo id;
    try {
        id = xcp::parseGetId(command(xcp::getId(xcp::ID_TYPE_A2L_FILE)), order_);
    } catch (const XcpCommandError& e) {
        throw SlaveCapabilityError(
            "the slave gives no A2L file: it refused GET_ID of "
            "identification type 4 with " +
            xcp::errorName(e.errorCode));
    }
    if (id.length == 0) {
        throw SlaveCapabilityError(
            "the slave gives no A2L file: GET_ID of identification type 4 answered length 0");
    }
    if (id.compressedOrEncrypted()) {
        throw SlaveCapabilityError(
            "the slave gives its A2L file compressed or encrypted (GET_ID mode " +
            std::to_string(id.mode) + "), which this program cannot read");
    }
    if (id.length > limit) {
        throw SlaveCapabilityError("the slave's A2L file has " + std::to_string(id.length) +
                                   " bytes, more than the " + std::to_string(limit) +
                                   " an A2L file may have");
    }
    std::string text(id.inResponse.begin(), id.inResponse.end());
    if (id.textInResponse() && text.size() == id.length) return text;
    text.clear();
    text.reserve(id.length);
    // An UPLOAD answer holds MAX_CTO less its PID.
    const auto chunk = static_cast<uint32_t>(std::max<int>(1, maxCto_ - 1));
    while (text.size() < id.length) {
        if (stop && stop()) {
            throw StopRequested("stopped while uploading the slave's A2L file (" +
                                std::to_string(text.size()) + " of " + std::to_string(id.length) +
                                " bytes)");
        }
        const auto size = static_cast<uint8_t>(
            std::min<uint64_t>(chunk, id.length - static_cast<uint64_t>(text.size())));
        const std::vector<uint8_t> response = command(xcp::upload(size));
        const std::span<const uint8_t> bytes = xcp::parseUpload(response, size);
        text.append(bytes.begin(), bytes.end());
    }
    return text;
}

PackingLimits checkSlave(const SlaveInfo& slave, const MeasurementPlan& plan,
                         std::vector<std::string>& notes) {
    const xcp::ConnectInfo& c = slave.connect;
    const xcp::DaqProcessorInfo& d = slave.daqProcessor;
    if ((c.resource & xcp::RESOURCE_DAQ) == 0) {
        throw SlaveCapabilityError("the slave offers no DAQ resource");
    }
    if (c.addressGranularity() != 1) {
        throw SlaveCapabilityError("the slave's address granularity is " +
                                   std::to_string(c.addressGranularity()) +
                                   " bytes; only byte granularity is supported");
    }
    if (slave.status.daqProtected()) {
        throw SlaveCapabilityError(
            "the slave's DAQ resource is protected by seed and key; unlocking is not supported");
    }
    if (!d.dynamic()) {
        throw SlaveCapabilityError(
            "the slave has no dynamic DAQ configuration; the measurement needs to allocate " +
            std::to_string(plan.daqListCount()) + " DAQ list" +
            (plan.daqListCount() == 1 ? "" : "s"));
    }
    if (!d.timestampSupported()) {
        throw SlaveCapabilityError(
            "the slave does not time-stamp DAQ packets; the sample times need timestamps");
    }
    for (const PlannedList& list : plan.lists) {
        if (d.maxEventChannel != 0 && list.eventChannel >= d.maxEventChannel) {
            throw SlaveCapabilityError("list " + std::to_string(list.daqList) + " (" + list.name +
                                       "): event channel " + std::to_string(list.eventChannel) +
                                       " is beyond the slave's " +
                                       std::to_string(d.maxEventChannel) + " channels");
        }
    }
    if (c.maxCto < 8) {
        throw SlaveCapabilityError("the slave's MAX_CTO of " + std::to_string(c.maxCto) +
                                   " bytes is below the 8 that WRITE_DAQ needs");
    }
    const SlaveDaqLayout layout = daqLayoutOf(slave);
    PackingLimits limits;
    limits.maxDto = c.maxDto;
    limits.timestamped = true;
    limits.headerBytes = layout.headerBytes();
    limits.timestampBytes = layout.timestampBytes;
    if (slave.daqResolution) {
        const xcp::DaqResolutionInfo& r = *slave.daqResolution;
        if (r.maxOdtEntrySizeDaq != 0) limits.maxEntrySize = r.maxOdtEntrySizeDaq;
        limits.entryGranularity = std::max<int>(1, r.granularityOdtEntrySizeDaq);
    } else {
        notes.push_back(
            "the slave does not answer GET_DAQ_RESOLUTION_INFO; its timestamps are "
            "taken as 4 bytes of nanoseconds");
    }
    const uint64_t period = layout.counterPeriodNs();
    // The decoder's counter: 32 bits of nanoseconds, whatever the slave's.
    constexpr uint64_t kDecoderCounterNs = uint64_t{1} << 32;
    for (const PlannedList& list : plan.lists) {
        if (list.eventPeriodNs <= period && list.eventPeriodNs <= kDecoderCounterNs) continue;
        std::string note = "list " + std::to_string(list.daqList) + " (" + list.name +
                           "): its cycle of " + std::to_string(list.eventPeriodNs) +
                           " ns is longer than the ";
        if (list.eventPeriodNs > period && !layout.isDecoderLayout()) {
            note += std::to_string(period) +
                    " ns that the slave's timestamp counter spans; the wraps between its samples "
                    "are counted from their arrival times (when they arrive with more jitter "
                    "than a quarter of that span, they are stamped by their arrival instead)";
            if (list.eventPeriodNs <= kDecoderCounterNs) {
                notes.push_back(note);
                continue;
            }
            note += ", and longer than the ";
        }
        note += std::to_string(kDecoderCounterNs) +
                " ns of the decoder's nanosecond counter: measured without a faster list, each "
                "of its samples is stamped by the host clock when it is decoded (within "
                "milliseconds of its arrival; --clock-sync keeps the slave's time)";
        notes.push_back(note);
    }
    return limits;
}

SlaveDaqLayout daqLayoutOf(const SlaveInfo& slave) {
    SlaveDaqLayout layout;
    layout.idField = slave.daqProcessor.identificationField();
    layout.byteOrder = slave.connect.byteOrder();
    layout.firstDynamicList = slave.daqProcessor.minDaq;
    if (!slave.daqResolution) return layout;
    const xcp::DaqResolutionInfo& r = *slave.daqResolution;
    const int size = r.timestampSize();
    if (size != 1 && size != 2 && size != 4) {
        throw SlaveCapabilityError("the slave's DAQ timestamps have " + std::to_string(size) +
                                   " bytes; the program reads timestamps of 1, 2 or 4 bytes");
    }
    const uint64_t ps = r.tickPicoseconds();
    if (ps == 0 || ps % 1000 != 0) {
        throw SlaveCapabilityError(
            "the slave's DAQ timestamp tick is " +
            (ps == 0 ? "undefined (TIMESTAMP_MODE " + std::to_string(r.timestampMode) +
                           ", TIMESTAMP_TICKS " + std::to_string(r.timestampTicks) + ")"
                     : std::to_string(ps) + " ps") +
            "; the program needs a whole number of nanoseconds (a unit of 1 ns to 1 s)");
    }
    layout.timestampBytes = size;
    layout.tickNs = ps / 1000;
    return layout;
}

}  // namespace xcptask
