// The A2L (ASAM MCD-2 MC) description of the simulated ECU: its byte order, its signals as
// MEASUREMENTs, their two COMPU_METHODs, and the XCP slave (protocol layer, dynamic DAQ with its
// event channels, UDP transport with the bound address and port) in IF_DATA XCP.
#ifndef ECUSIM_A2L_WRITER_H
#define ECUSIM_A2L_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/events.h"
#include "tools/ecu_sim/slave_habits.h"

namespace ecusim {

struct A2lParams {
    ByteOrder byteOrder = ByteOrder::Intel;
    uint16_t maxDto = 1468;
    std::vector<EventChannel> events;
    std::string address = "127.0.0.1";
    uint16_t port = 5555;
    SlaveHabits habits;          // the DAQ section follows them; fixedEventList adds DAQ_EVENT
    bool specBenchList = false;  // which event FIXED_EVENT_LIST names for the counters
    bool shapes = false;         // the shape region's MEASUREMENTs, TYPEDEFs and INSTANCE too
};

std::string a2lText(const A2lParams& params);

// A real number as the A2L file writes it: the shortest text that reads back as the same
// double ("949.9", "-50", "1.8446744073709552e+19").
std::string a2lNumber(double value);

}  // namespace ecusim

#endif
