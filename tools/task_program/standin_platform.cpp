#include "tools/task_program/standin_platform.h"

#include <utility>

#include "host/standin/tovrix_standin.h"
#include "xcp_stack/standin/xcp_stack_standin.h"

namespace xcptask {

void StandinStack::setDaqHandler(DaqDatagramHandler handler, void* context) {
    // The stand-in calls the handler under its receive lock, so that once this returns the
    // handler before is no longer running.
    xcp_standin_set_daq_handler(handler, context);
}

bool StandinStack::packetCounts(StackPacketCounts& counts) const {
    xcp_standin_counters now{};
    xcp_standin_get_counters(&now);
    counts.packetsKept = now.packetsKept;
    counts.driverReceiveCalls = now.driverReceiveCalls;
    counts.packetsFlushed = now.packetsFlushed;
    return true;
}

FetchOutcome StandinStack::fetchOutcome(int code) const {
    switch (code) {
        case XCP_STANDIN_NOTHING:
            return FetchOutcome::Nothing;
        case XCP_STANDIN_EVENT:
        case XCP_STANDIN_OTHER_PACKET:
            return FetchOutcome::NotResponses;
        default:
            return FetchOutcome::Other;
    }
}

bool StandinStack::fetchedCounter(uint16_t& ctr) const {
    return xcp_standin_last_fetched_counter(&ctr) != 0;
}

void StandinHost::defineVariable(const std::string& name, int kind, const std::string& ownerTask) {
    // The stand-in starts without variables; a real host has them already.
    tovrix_standin::define_variable(name, kind, ownerTask);
}

void StandinHost::setWriteObserver(HostWriteObserver observer) {
    if (!observer) {
        tovrix_standin::set_write_observer({});
        return;
    }
    tovrix_standin::set_write_observer(
        [observer = std::move(observer)](const tovrix_standin::Write& w) {
            observer(HostWrite{w.name, w.isInteger, w.integerValue, w.realValue, w.sampleTime});
        });
}

uint64_t StandinHost::writeCount(const std::string& name) const {
    return tovrix_standin::read_variable(name).writes;
}

}  // namespace xcptask
