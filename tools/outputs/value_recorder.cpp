#include "tools/outputs/value_recorder.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "tools/outputs/value_text.h"

namespace xcptask {
namespace {

// One CSV line, built without allocating; whatever would not fit is cut, never written past.
struct LineBuffer {
    char data[512];
    size_t size = 0;

    void put(char c) {
        if (size < sizeof data) data[size++] = c;
    }
    void text(const char* s) {
        while (*s != '\0') put(*s++);
    }
    void text(const std::string& s) {
        for (char c : s) put(c);
    }
    template <typename T>
    void number(T value) {
        const auto r = std::to_chars(data + size, data + sizeof data, value);
        if (r.ec == std::errc()) size = static_cast<size_t>(r.ptr - data);
    }
};

// RFC 4180: a field holding a comma, a quote or a line end is quoted, its quotes doubled.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string field = "\"";
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

}  // namespace

ValueRecorder::~ValueRecorder() { closeCsv(); }

void ValueRecorder::setSignal(const std::string& name, int daqList, const std::string& unit,
                              bool wholeNumbers) {
    signals_[name] = Signal{daqList, csvField(unit), wholeNumbers};
}

bool ValueRecorder::openCsv(const std::string& path) {
    closeCsv();
    csv_ = std::fopen(path.c_str(), "w");
    if (csv_ == nullptr) return false;
    // Large blocks: the worker must not wait for the disk once per line.
    std::setvbuf(csv_, nullptr, _IOFBF, 1 << 20);
    csvFailed_ = std::fputs("time_ns,daq,name,value,unit\n", csv_) < 0;
    return true;
}

bool ValueRecorder::closeCsv() {
    if (csv_ == nullptr) return true;
    const bool ok = std::fclose(csv_) == 0 && !csvFailed_;
    csv_ = nullptr;
    return ok;
}

void ValueRecorder::count(const timespec& sampleTime) {
    const uint64_t n = values_.load(std::memory_order_relaxed);
    values_.store(n + 1, std::memory_order_relaxed);
    if (n == 0) first_ = sampleTime;
    if (toNs(sampleTime) < toNs(last_)) ++backwardSteps_;
    last_ = sampleTime;
    if ((n & 63) == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const int64_t lag = toNs(now) - toNs(sampleTime);
        if (std::llabs(lag) > std::llabs(largestLagNs_)) largestLagNs_ = lag;
    }
}

void ValueRecorder::record(const RecordedValue& v) {
    count(v.sampleTime);
    if (csv_ == nullptr) return;
    const char* name = v.name != nullptr ? v.name : "";
    const auto found = signals_.find(std::string_view(name));
    writeLine(name, found == signals_.end() ? nullptr : &found->second, v.isInteger, v.integerValue,
              v.realValue, v.sampleTime);
}

void ValueRecorder::take(const MeasuredValue& v) {
    count(v.sampleTime);
    if (csv_ == nullptr) return;
    const Signal* signal = nullptr;
    if (v.signal != nullptr) {
        if (byIndex_.size() <= v.signal->index) byIndex_.resize(v.signal->index + 1);
        Signal& s = byIndex_[v.signal->index];
        if (s.daqList < 0) {
            s = Signal{v.signal->daqList, csvField(v.signal->unit), v.signal->wholeNumbers};
        }
        signal = &s;
    }
    writeLine(v.name != nullptr ? v.name : "", signal, v.isInteger, v.integerValue, v.realValue,
              v.sampleTime);
}

void ValueRecorder::writeLine(const char* name, const Signal* signal, bool isInteger,
                              int32_t integerValue, double realValue, const timespec& sampleTime) {
    LineBuffer line;
    line.number(toNs(sampleTime));
    line.put(',');
    line.number(signal == nullptr ? -1 : signal->daqList);
    line.put(',');
    line.text(name);
    line.put(',');
    if (line.size + kValueTextSize <= sizeof line.data) {
        line.size += formatValue(line.data + line.size, isInteger, integerValue, realValue,
                                 signal != nullptr && signal->wholeNumbers);
    }
    line.put(',');
    if (signal != nullptr) line.text(signal->unitField);
    line.put('\n');
    if (std::fwrite(line.data, 1, line.size, csv_) != line.size) csvFailed_ = true;
}

}  // namespace xcptask
