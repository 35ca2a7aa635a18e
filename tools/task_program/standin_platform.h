// The platform hooks over our stand-ins: the XCP stack's (xcp_stack/standin) DAQ handler and
// packet counters, and the host runtime's (host/standin) variables and write observer. A task
// program on the real platforms replaces this unit by one over their own facilities (README.md).
#ifndef TASK_PROGRAM_STANDIN_PLATFORM_H
#define TASK_PROGRAM_STANDIN_PLATFORM_H

#include "xcp_master/platform_hooks.h"

namespace xcptask {

class StandinStack final : public StackHooks {
public:
    void setDaqHandler(DaqDatagramHandler handler, void* context) override;
    bool packetCounts(StackPacketCounts& counts) const override;
    FetchOutcome fetchOutcome(int code) const override;
    bool fetchedCounter(uint16_t& ctr) const override;
};

class StandinHost final : public HostHooks {
public:
    void defineVariable(const std::string& name, int kind, const std::string& ownerTask) override;
    void setWriteObserver(HostWriteObserver observer) override;
    uint64_t writeCount(const std::string& name) const override;
};

}  // namespace xcptask

#endif
