// Where the master's measured values go: every value the decoder writes to a host variable,
// seen through the host's write observer (HostHooks), is handed to each sink of a SinkFanOut
// together with what the plan knows of its signal. The outputs (CSV, MDF, live table, web
// view) are sinks, so that none of them depends on how a platform lets writes be observed.
//
// Threads: the fan-out and the sinks' take() run on the measurement worker, the only writer of
// host variables; sinks are added on the control thread before the observer is set, and the
// fan-out must outlive the observer (it is removed after the worker has been joined).
#ifndef XCP_MASTER_MEASUREMENT_SINK_H
#define XCP_MASTER_MEASUREMENT_SINK_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xcp_master/measurement_plan.h"
#include "xcp_master/platform_hooks.h"

namespace xcptask {

// A measured signal as the plan has it.
struct SignalDescriptor {
    size_t index = 0;  // in plan order: the lists by number, each list's signals in its order
    std::string name;
    int daqList = 0;
    std::string unit;  // the compute method's
    A2lDataType dataType = A2lDataType::UByte;
    ComputeMethod compute;
    // every physical value is a whole number (hasWholeValues); for a conversion that the task
    // program computes, of the raw value
    bool wholeNumbers = false;
    int hostKind = kHostKindReal;
    // What rawValueOf needs, worked out once: whether the raw value is the physical one (an
    // identical or 1:1 linear method, or none), and an integer data type's range.
    bool rawIsPhysical = false;
    bool rawIsInteger = false;
    double rawMinimum = 0;
    double rawMaximum = 0;
};

// One value, handed to the sinks in the order the decoder wrote them.
struct MeasuredValue {
    const SignalDescriptor* signal;  // null for a variable that the plan does not measure
    const char* name;                // the host's name, the same pointer every time
    // As the host variable got it.
    bool isInteger;
    int32_t integerValue;
    double realValue;
    // The value as a double: integerValue or realValue; for a conversion that the task program
    // computes (compute.task, not of Kind::Library), the physical value it gives for the raw one
    // that the host variable holds.
    double physical;
    // The slave's value before the compute method, worked back from the physical value
    // (rawValueOf): where the decoder clamped the physical value to the measurement's bounds,
    // this is the raw value of the bound, not the one the slave sent. For a conversion that the
    // task program computes, the host variable's value itself.
    double raw;
    // The value's text from a verbal conversion or a STATUS_STRING_REF; empty when none. It
    // points into the signal's conversion, which outlives the value.
    std::string_view text;
    timespec sampleTime;
};

class MeasurementSink {
public:
    virtual void take(const MeasuredValue& value) = 0;

protected:
    ~MeasurementSink() = default;
};

// The plan's signals, index by index.
std::vector<SignalDescriptor> describeSignals(const MeasurementPlan& plan);

// The raw value behind a physical one, through the linear compute method that the library was
// given (physical = raw * factor + offset; a factor of 0 maps back as identity), rounded to the
// nearest whole number and kept within the range of an integer data type.
double rawValueOf(const SignalDescriptor& signal, double physical);

class SinkFanOut {
public:
    explicit SinkFanOut(const MeasurementPlan& plan);
    SinkFanOut(const SinkFanOut&) = delete;
    SinkFanOut& operator=(const SinkFanOut&) = delete;

    const std::vector<SignalDescriptor>& signals() const { return signals_; }

    // Control thread, before the observer is set; each sink sees the values in add() order.
    void add(MeasurementSink& sink) { sinks_.push_back(&sink); }

    // The host's write observer: maps the write to its signal and hands it to every sink.
    void observe(const HostWrite& write);
    HostWriteObserver observer() {
        return [this](const HostWrite& write) { observe(write); };
    }

private:
    const SignalDescriptor* find(const char* name);

    std::vector<SignalDescriptor> signals_;
    std::vector<MeasurementSink*> sinks_;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> byName_;
    // The host hands each variable's name from the same place every time, and the decoder
    // writes the variables in the same order every cycle: the next signal is first guessed as
    // the one that followed the previous one last time, then looked up by the pointer, and only
    // for a pointer not seen before by the name.
    struct Follower {
        const char* name = nullptr;
        size_t index = 0;
    };
    std::unordered_map<const char*, size_t> byPointer_;
    std::vector<Follower> followers_;  // per signal, and one for the start
    size_t previous_ = 0;
};

}  // namespace xcptask

#endif
