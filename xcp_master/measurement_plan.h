// What will be measured: the spec file's DAQ lists joined with the A2L file, each signal with its
// data type, compute method, byte order and host variable kind, each list with its event channel
// and, once the slave's limits are known, its ODT layout.
#ifndef XCP_MASTER_MEASUREMENT_PLAN_H
#define XCP_MASTER_MEASUREMENT_PLAN_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "xcp_master/a2l_model.h"
#include "xcp_master/conversion.h"
#include "xcp_master/odt_packing.h"

namespace xcptask {

// One DAQ list as the spec file gives it.
struct SpecList {
    int index = 0;  // 0 to 3: the DAQ list number on the slave and in the DAQ packets
    std::string name;
    std::string resource;  // "DAQ" or "STIM"
    std::string trigger;   // an event channel's name or short name, or its number
    std::vector<std::string> variables;
    // Where each variable stands in the spec file ("FILE:LINE"), for the notes; may be shorter
    // than variables or hold empty texts where that is not known.
    std::vector<std::string> variableWhere = {};
    // The A2L name of each variable where it is not the variable's own name (a name longer than
    // a host variable's, which the spec file's third word renames); may be shorter than
    // variables or hold empty texts where they are the same.
    std::vector<std::string> a2lNames = {};
};

// Host variable kinds (the host runtime's: 2 integer, 1 real).
inline constexpr int kHostKindReal = 1;
inline constexpr int kHostKindInteger = 2;

enum class RawType { Unsigned, Signed, Float32, Float64 };

struct PlannedSignal {
    std::string name;            // the host variable's, under which the library measures it
    A2lMeasurement measurement;  // an array's element or a structure's component is one too
    ComputeMethod compute;
    int size = 0;
    RawType rawType = RawType::Unsigned;
    int byteOrder = 1;  // as registration takes it: 0 most significant byte first, 1 least
    int hostKind = kHostKindReal;
    int odt = -1;    // the ODT's number within its list: the PID of its packets
    int entry = -1;  // within the ODT, from 0

    // Bytes the decoder reads for it: the slave's `size`, except a float16, which reaches the
    // decoder widened to a float32 (value_shaper.h).
    int registeredSize() const { return measurement.dataType == A2lDataType::Float16 ? 4 : size; }
};

struct PlannedList {
    int daqList = 0;
    std::string name;
    std::string trigger;
    uint16_t eventChannel = 0;
    uint64_t eventPeriodNs = 0;  // 0 when the A2L file gives no cycle
    std::vector<PlannedSignal> signals;
    std::vector<PackedOdt> odts;
};

struct MeasurementPlan {
    std::vector<PlannedList> lists;  // lists with at least one signal, by list number
    // Variables left out and other things the user is told about, one line each.
    std::vector<std::string> notes;

    // One more than the highest list number measured: what ALLOC_DAQ allocates.
    int daqListCount() const;
    size_t signalCount() const;
};

class PlanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Joins the spec file's lists with the A2L file. A variable that names an array or a structure
// instance stands for all of its values, each measured into a host variable of its own: the
// variable's name followed by what the element's name adds ("arr[2]", "inst.sub.comp"). A value
// that the A2L file lacks, or cannot be measured as it is described (no ECU_ADDRESS, an array
// too large to be expanded, an unsupported data type, a BIT_MASK on a real number or of no bits),
// or that an earlier list already measures, is left out with a note; a list left without
// variables is left out. Throws PlanError when a list's trigger names no event channel.
MeasurementPlan planMeasurement(const std::vector<SpecList>& lists, const A2lFile& a2l);

// Gives every signal its ODT and entry within the slave's limits; throws PackingError.
void layOutOdts(MeasurementPlan& plan, const PackingLimits& limits);

// The host variable kind for a measurement: integer when every value it can take is a whole
// number that a 32-bit host integer holds (an integer type of up to 4 bytes through a conversion
// with whole factor and offset, within the 32-bit range); real otherwise.
int hostKindFor(A2lDataType type, const ComputeMethod& compute);

}  // namespace xcptask

#endif
