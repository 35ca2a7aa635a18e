// Sees every value the decoder writes to a host variable: counts them, keeps the span of their
// sample times and how far the sample times stray from the host clock, and, with --csv, writes
// each as a line "time_ns,daq,name,value,unit" in write order (the columns are described in
// tools/task_program/README.md).
//
// Threads: record() runs on the measurement worker, the only writer of host variables; the
// fields without atomics are read only after the worker has been joined. values() is a relaxed
// atomic for the live display.
#ifndef OUTPUTS_VALUE_RECORDER_H
#define OUTPUTS_VALUE_RECORDER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

namespace xcptask {

struct RecordedValue {
    const char* name;
    bool isInteger;
    int32_t integerValue;
    double realValue;
    timespec sampleTime;
};

// Takes every value the recorder sees, on the measurement worker, in write order.
class ValueSink {
public:
    virtual void take(const RecordedValue& value) = 0;

protected:
    ~ValueSink() = default;
};

class ValueRecorder {
public:
    ValueRecorder() = default;
    ~ValueRecorder();
    ValueRecorder(const ValueRecorder&) = delete;
    ValueRecorder& operator=(const ValueRecorder&) = delete;

    // Which list measures which variable, its unit, and whether its every value is a whole
    // number (written as an integer then), for the CSV's columns.
    void setSignal(const std::string& name, int daqList, const std::string& unit,
                   bool wholeNumbers);
    void setList(const std::string& name, int daqList) { setSignal(name, daqList, "", false); }

    // Opens the CSV file and writes its header line; false with errno set when it cannot.
    bool openCsv(const std::string& path);
    // Flushes and closes it; false when a write failed on the way.
    bool closeCsv();

    // A further receiver of every value (--mdf); set before the worker starts.
    void setSink(ValueSink* sink) { sink_ = sink; }

    void record(const RecordedValue& value);

    uint64_t values() const { return values_.load(std::memory_order_relaxed); }
    // After the worker has been joined:
    bool anySample() const { return values_.load(std::memory_order_relaxed) != 0; }
    timespec firstSampleTime() const { return first_; }
    timespec lastSampleTime() const { return last_; }
    // The largest |host clock - sample time| of the values checked (every 64th and the first),
    // in nanoseconds.
    int64_t maxHostClockDeviationNs() const { return maxDeviationNs_; }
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
    };
    std::unordered_map<std::string, Signal, NameHash, std::equal_to<>> signals_;
    ValueSink* sink_ = nullptr;
    std::FILE* csv_ = nullptr;
    bool csvFailed_ = false;
    std::atomic<uint64_t> values_{0};
    timespec first_{};
    timespec last_{};
    int64_t maxDeviationNs_ = 0;
    uint64_t backwardSteps_ = 0;
};

// Nanoseconds since the epoch of a timespec.
inline int64_t toNs(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace xcptask

#endif
