// Command packets through the ECU simulator's command handler, a session at a time, with the DAQ
// lists that the commands set up sampled after every command.
//
// Input: one byte of slave settings (bit 0: Motorola byte order; bits 1-2: MAX_DTO), then
// commands, each as a sender byte (bit 0: a second master's endpoint), a length byte and that
// many packet bytes (fewer when the input ends). Every answer must be a positive or an error
// packet of at most MAX_CTO bytes, silence only for a command before CONNECT; every DAQ packet
// of a running list must fit MAX_DTO and the exact room the sampler asked for.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/ecu_sim/daq_config.h"
#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/ecu_clock.h"
#include "tools/ecu_sim/memory_image.h"
#include "tools/ecu_sim/xcp_codes.h"
#include "tools/ecu_sim/xcp_slave.h"

namespace {

using namespace ecusim;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

const Endpoint kMaster{0x7F000001, 40001};
const Endpoint kOtherMaster{0x7F000001, 40002};
constexpr uint16_t kMaxDtoChoices[] = {1468, 8, 255, 65503};

// Gives each packet a buffer of exactly the size asked for, so that writing past it is caught.
class ExactSink : public PacketSink {
public:
    explicit ExactSink(size_t maxDto) : maxDto_(maxDto) {}

    uint8_t* reservePacket(size_t size) override {
        check(size >= DAQ_HEADER_SIZE && size <= maxDto_);
        packets_.emplace_back(size);
        return packets_.back().data();
    }

    void checkAndClear(size_t lists) {
        for (const std::vector<uint8_t>& packet : packets_) {
            check(packet[0] < MAX_ODTS_PER_LIST && packet[1] < lists);
        }
        packets_.clear();
    }

private:
    size_t maxDto_;
    std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SlaveConfig config;
    config.byteOrder = (data[0] & 1) ? ByteOrder::Motorola : ByteOrder::Intel;
    config.maxDto = kMaxDtoChoices[(data[0] >> 1) & 3];
    MemoryImage memory(config.byteOrder);
    EcuClock clock;
    clock.setManual(0);
    XcpSlave slave(config, memory, clock);
    ExactSink sink(config.maxDto);
    std::array<ListCounters, MAX_DAQ_LISTS> counters{};

    uint64_t now = 0;
    size_t position = 1;
    while (size - position >= 2) {
        const Endpoint& from = (data[position] & 1) ? kOtherMaster : kMaster;
        const size_t length = std::min<size_t>(data[position + 1], size - position - 2);
        const std::span<const uint8_t> command(data + position + 2, length);
        position += 2 + length;

        const bool connectedBefore = slave.connected();
        const std::optional<std::vector<uint8_t>> answer = slave.handle(command, from);
        if (!answer) {
            check(command.empty() || (!connectedBefore && command[0] != xcp::CC_CONNECT));
        } else {
            check(!answer->empty() && answer->size() <= MAX_CTO);
            check((*answer)[0] == xcp::PID_RES ||
                  ((*answer)[0] == xcp::PID_ERR && answer->size() == 2));
        }

        now += 1'000'000;
        clock.setManual(now);
        if (!slave.daq().anyRunning()) continue;
        for (size_t channel = 0; channel < slave.config().events.size(); ++channel) {
            sampleEventCycle(static_cast<uint16_t>(channel), now, slave.daq(), memory, sink,
                             counters);
        }
        sink.checkAndClear(slave.daq().lists().size());
    }
    return 0;
}
