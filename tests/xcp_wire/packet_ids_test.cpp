// Packet identifier classes at their borders: the protocol's (DAQ up to 0xFB, then SERV, EV, ERR,
// RES) and the measurement side's narrower DAQ border (up to 0xBF).
#include <gtest/gtest.h>

#include <cstdint>

#include "xcp_wire/packet_ids.h"

namespace {

using xcp_wire::PacketClass;

struct PidCase {
    uint8_t pid;
    PacketClass packetClass;
    bool measuredDaq;
    bool commandAnswer;
};

void PrintTo(const PidCase& c, std::ostream* os) { *os << static_cast<int>(c.pid); }

class PidClasses : public ::testing::TestWithParam<PidCase> {};

TEST_P(PidClasses, classify_at_the_borders) {
    const PidCase& c = GetParam();
    EXPECT_EQ(xcp_wire::classify(c.pid), c.packetClass);
    EXPECT_EQ(xcp_wire::is_daq(c.pid), c.packetClass == PacketClass::Daq);
    EXPECT_EQ(xcp_wire::is_measured_daq(c.pid), c.measuredDaq);
    EXPECT_EQ(xcp_wire::is_command_answer(c.pid), c.commandAnswer);
    // From the master, the same byte is a command from 0xC0 on, STIM below.
    EXPECT_EQ(xcp_wire::is_command(c.pid), c.pid >= 0xC0);
}

INSTANTIATE_TEST_SUITE_P(Pids, PidClasses,
                         ::testing::Values(PidCase{0x00, PacketClass::Daq, true, false},
                                           PidCase{0xBF, PacketClass::Daq, true, false},
                                           PidCase{0xC0, PacketClass::Daq, false, false},
                                           PidCase{0xFB, PacketClass::Daq, false, false},
                                           PidCase{0xFC, PacketClass::Serv, false, false},
                                           PidCase{0xFD, PacketClass::Ev, false, false},
                                           PidCase{0xFE, PacketClass::Err, false, true},
                                           PidCase{0xFF, PacketClass::Res, false, true}),
                         [](const auto& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "pid_%02X", info.param.pid);
                             return std::string(name);
                         });

}  // namespace
