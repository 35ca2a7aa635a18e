// A slave with its memory and a stopped ECU clock, driven command by command from one master.
#ifndef ECUSIM_TESTS_SLAVE_FIXTURE_H
#define ECUSIM_TESTS_SLAVE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/ecu_clock.h"
#include "tools/ecu_sim/memory_image.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/xcp_codes.h"
#include "tools/ecu_sim/xcp_commands.h"
#include "tools/ecu_sim/xcp_slave.h"

namespace ecusim {
// For test names: ByteOrder parameters print as their name.
inline void PrintTo(ByteOrder order, std::ostream* out) {
    *out << (order == ByteOrder::Intel ? "intel" : "motorola");
}
}  // namespace ecusim

namespace ecusim::testing {

using Bytes = std::vector<uint8_t>;

inline const Endpoint MASTER{0x7F000001, 40001};
inline const Endpoint OTHER_MASTER{0x7F000001, 40002};

class SlaveHarness {
public:
    explicit SlaveHarness(ByteOrder order = ByteOrder::Intel, SlaveConfig config = {},
                          uint64_t clockStart = 0)
        : memory(order), clock(clockStart) {
        config.byteOrder = order;
        clock.setManual(clockStart);
        slave = std::make_unique<XcpSlave>(std::move(config), memory, clock);
    }

    std::optional<Bytes> send(const Bytes& command, const Endpoint& from = MASTER) {
        return slave->handle(command, from);
    }

    // The answer to a command that must be answered.
    Bytes answer(const Bytes& command, const Endpoint& from = MASTER) {
        auto response = send(command, from);
        EXPECT_TRUE(response.has_value()) << "no answer";
        return response.value_or(Bytes{});
    }

    void expectPositive(const Bytes& command) {
        const Bytes response = answer(command);
        ASSERT_FALSE(response.empty());
        ASSERT_EQ(response[0], xcp::PID_RES) << "command 0x" << std::hex << int{command[0]}
                                             << " answered with error 0x" << int{response.at(1)};
    }

    ByteOrder order() const { return memory.byteOrder(); }

    MemoryImage memory;
    EcuClock clock;
    std::unique_ptr<XcpSlave> slave;
};

inline Bytes error(uint8_t code) { return {xcp::PID_ERR, code}; }

// Keeps every packet a sampler builds; each is filled with 0xEE before the sampler writes it.
class CapturingSink final : public PacketSink {
public:
    uint8_t* reservePacket(size_t size) override {
        packets.emplace_back(size, 0xEE);
        return packets.back().data();
    }
    std::vector<Bytes> packets;
};

// WRITE_DAQ of the named signal at the slave's DAQ pointer.
inline void addEntry(SlaveHarness& harness, const char* name) {
    const SignalInfo* signal = findSignal(name);
    harness.expectPositive(commands::writeDaq(static_cast<uint8_t>(a2lTypeSize(signal->type)),
                                              signal->address, harness.order()));
}

}  // namespace ecusim::testing

#endif
