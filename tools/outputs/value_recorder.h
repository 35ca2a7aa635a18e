// A sink of every value the decoder writes to a host variable: counts them, keeps the span of
// their sample times and how far the sample times stray from the host clock, and, with --csv,
// writes each as a line "time_ns,daq,name,value,unit" in write order (the columns are described
// in tools/task_program/README.md).
//
// Threads: take() and record() run on the measurement worker, the only writer of host
// variables; the fields without atomics are read only after the worker has been joined.
// values() is a relaxed atomic for the live display.
#ifndef OUTPUTS_VALUE_RECORDER_H
#define OUTPUTS_VALUE_RECORDER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/outputs/recorded_value.h"
#include "xcp_master/measurement_sink.h"
#include "xcp_master/safe_output_path.h"

namespace xcptask {

class ValueRecorder final : public MeasurementSink {
public:
    ValueRecorder() = default;
    ~ValueRecorder();
    ValueRecorder(const ValueRecorder&) = delete;
    ValueRecorder& operator=(const ValueRecorder&) = delete;

    // For record(): which list measures which variable, its unit, whether its every value is a
    // whole number (written as an integer then) and the conversion that the task program
    // computes from the raw value (null when none), for the CSV's columns. take() has them
    // from the value's signal.
    void setSignal(const std::string& name, int daqList, const std::string& unit, bool wholeNumbers,
                   std::shared_ptr<const TaskConversion> conversion = nullptr);
    void setList(const std::string& name, int daqList) { setSignal(name, daqList, "", false); }

    // Opens the CSV file (safe_output_path.h: a FIFO of ours is taken too) and writes its header
    // line; false with `refusal` set when it cannot.
    bool openCsv(const std::string& path, OutputRefusal& refusal);
    bool openCsv(const std::string& path);
    // Flushes and closes it; false when a write failed on the way.
    bool closeCsv();
    // The errno of the first write into the CSV file that failed (a full disk), 0 while none
    // has. After one, nothing more is written into the file; the values are still counted.
    // Any thread (acquire: set once by the worker, or by closeCsv).
    int csvWriteError() const { return csvError_.load(std::memory_order_acquire); }

    void take(const MeasuredValue& value) override;
    // A value known only by its variable's name (a replay).
    void record(const RecordedValue& value);

    uint64_t values() const { return values_.load(std::memory_order_relaxed); }
    // After the worker has been joined:
    bool anySample() const { return values_.load(std::memory_order_relaxed) != 0; }
    timespec firstSampleTime() const { return first_; }
    timespec lastSampleTime() const { return last_; }
    // Host clock less sample time, in nanoseconds, of the value checked (every 64th and the
    // first) where it was largest in size: positive when the sample times lag behind the host
    // clock, negative when they run ahead of it.
    int64_t largestHostClockLagNs() const { return largestLagNs_; }
    // Values whose sample time lies before the one written just before it.
    uint64_t backwardSteps() const { return backwardSteps_; }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Signal {
        int daqList = -1;
        std::string unitField;  // the unit as a CSV field, quoted when it must be
        bool wholeNumbers = false;
        std::shared_ptr<const TaskConversion> conversion;
    };
    // The value column: a text, a physical value of the task program's conversion, or the
    // host variable's value.
    struct Value {
        std::string_view text;
        bool converted = false;
        double physical = 0.0;
        bool isInteger = false;
        int32_t integerValue = 0;
        double realValue = 0.0;
    };
    void count(const timespec& sampleTime);
    void noteCsvFailure();
    void writeLine(const char* name, const Signal* signal, const Value& value,
                   const timespec& sampleTime);

    std::unordered_map<std::string, Signal, NameHash, std::equal_to<>> signals_;
    // take()'s columns by the signal's index, each filled at the signal's first value.
    std::vector<Signal> byIndex_;
    std::FILE* csv_ = nullptr;
    std::atomic<int> csvError_{0};
    std::atomic<uint64_t> values_{0};
    timespec first_{};
    timespec last_{};
    int64_t largestLagNs_ = 0;
    uint64_t backwardSteps_ = 0;
};

}  // namespace xcptask

#endif
