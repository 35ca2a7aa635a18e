#include "tools/task_program/value_recorder.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace xcptask {
namespace {

// One CSV line, built without allocating; whatever would not fit is cut, never written past.
struct LineBuffer {
    char data[320];
    size_t size = 0;

    void put(char c) {
        if (size < sizeof data) data[size++] = c;
    }
    void text(const char* s) {
        while (*s != '\0') put(*s++);
    }
    template <typename T>
    void number(T value) {
        const auto r = std::to_chars(data + size, data + sizeof data, value);
        if (r.ec == std::errc()) size = static_cast<size_t>(r.ptr - data);
    }
};

}  // namespace

ValueRecorder::~ValueRecorder() { closeCsv(); }

bool ValueRecorder::openCsv(const std::string& path) {
    closeCsv();
    csv_ = std::fopen(path.c_str(), "w");
    if (csv_ == nullptr) return false;
    // Large blocks: the worker must not wait for the disk once per line.
    std::setvbuf(csv_, nullptr, _IOFBF, 1 << 20);
    csvFailed_ = std::fputs("time_ns,daq,name,value\n", csv_) < 0;
    return true;
}

bool ValueRecorder::closeCsv() {
    if (csv_ == nullptr) return true;
    const bool ok = std::fclose(csv_) == 0 && !csvFailed_;
    csv_ = nullptr;
    return ok;
}

void ValueRecorder::record(const RecordedValue& v) {
    if (sink_ != nullptr) sink_->take(v);
    const uint64_t n = values_.load(std::memory_order_relaxed);
    values_.store(n + 1, std::memory_order_relaxed);
    if (n == 0) first_ = v.sampleTime;
    if (toNs(v.sampleTime) < toNs(last_)) ++backwardSteps_;
    last_ = v.sampleTime;
    if ((n & 63) == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const int64_t deviation = std::llabs(toNs(now) - toNs(v.sampleTime));
        if (deviation > maxDeviationNs_) maxDeviationNs_ = deviation;
    }
    if (csv_ == nullptr) return;

    LineBuffer line;
    line.number(toNs(v.sampleTime));
    line.put(',');
    const char* name = v.name != nullptr ? v.name : "";
    const auto list = lists_.find(std::string_view(name));
    line.number(list == lists_.end() ? -1 : list->second);
    line.put(',');
    line.text(name);
    line.put(',');
    if (v.isInteger) {
        line.number(v.integerValue);
    } else {
        line.number(v.realValue);
    }
    line.put('\n');
    if (std::fwrite(line.data, 1, line.size, csv_) != line.size) csvFailed_ = true;
}

}  // namespace xcptask
