#include "tools/outputs/value_recorder.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "tools/outputs/value_text.h"
#include "xcp_master/safe_output_path.h"

namespace xcptask {
namespace {

// One CSV line, built without allocating; whatever would not fit is cut, never written past.
struct LineBuffer {
    char data[1024];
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
    // A CSV field, quoted as csvField() quotes it; a text too long for the line is cut, its
    // closing quote kept, so that room is left for the columns after it.
    void field(std::string_view s) {
        constexpr size_t kRoomAfter = 256;
        const size_t end = sizeof data - kRoomAfter;
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
            for (char c : s) {
                if (size < end) put(c);
            }
            return;
        }
        put('"');
        for (char c : s) {
            if (size + 2 >= end) break;
            if (c == '"') put('"');
            put(c);
        }
        put('"');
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
                              bool wholeNumbers, std::shared_ptr<const TaskConversion> conversion) {
    signals_[name] = Signal{daqList, csvField(unit), wholeNumbers, std::move(conversion)};
}

bool ValueRecorder::openCsv(const std::string& path) {
    OutputRefusal ignored;
    return openCsv(path, ignored);
}

bool ValueRecorder::openCsv(const std::string& path, OutputRefusal& refusal) {
    closeCsv();
    OutputOptions options;
    options.allowFifo = true;  // a reader may take the lines as they come
    const int fd = openOutputFile(path, options, refusal);
    if (fd < 0) return false;
    csv_ = ::fdopen(fd, "w");
    if (csv_ == nullptr) {
        refusal = {errno, path, ""};
        ::close(fd);
        return false;
    }
    csvError_.store(0, std::memory_order_relaxed);
    // Large blocks: the worker must not wait for the disk once per line.
    std::setvbuf(csv_, nullptr, _IOFBF, 1 << 20);
    if (std::fputs("time_ns,daq,name,value,unit\n", csv_) < 0) noteCsvFailure();
    return true;
}

bool ValueRecorder::closeCsv() {
    if (csv_ == nullptr) return true;
    // Lines that a failed write left in the buffer are not written after it.
    const bool failedBefore = csvWriteError() != 0;
    if (std::fclose(csv_) != 0 && !failedBefore) noteCsvFailure();
    csv_ = nullptr;
    return csvWriteError() == 0;
}

void ValueRecorder::noteCsvFailure() {
    const int error = errno != 0 ? errno : EIO;
    int none = 0;
    csvError_.compare_exchange_strong(none, error, std::memory_order_release,
                                      std::memory_order_relaxed);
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
    const Signal* signal = found == signals_.end() ? nullptr : &found->second;
    Value value{{}, false, 0.0, v.isInteger, v.integerValue, v.realValue};
    if (signal != nullptr && signal->conversion) {
        // As SinkFanOut gives a run's values: the host variable holds the raw value.
        const TaskConversion& c = *signal->conversion;
        const double hostValue = v.isInteger ? static_cast<double>(v.integerValue) : v.realValue;
        if (c.kind != TaskConversion::Kind::Library) {
            value.converted = true;
            value.physical = c.physical(hostValue);
        }
        if (const std::string* text = c.text(c.rawOf(hostValue))) value.text = *text;
    }
    writeLine(name, signal, value, v.sampleTime);
}

void ValueRecorder::take(const MeasuredValue& v) {
    count(v.sampleTime);
    if (csv_ == nullptr) return;
    const Signal* signal = nullptr;
    Value value{v.text, false, v.physical, v.isInteger, v.integerValue, v.realValue};
    if (v.signal != nullptr) {
        if (byIndex_.size() <= v.signal->index) byIndex_.resize(v.signal->index + 1);
        Signal& s = byIndex_[v.signal->index];
        if (s.daqList < 0) {
            s = Signal{v.signal->daqList, csvField(v.signal->unit), v.signal->wholeNumbers,
                       nullptr};
        }
        signal = &s;
        const auto& task = v.signal->compute.task;
        value.converted = task && task->kind != TaskConversion::Kind::Library;
    }
    writeLine(v.name != nullptr ? v.name : "", signal, value, v.sampleTime);
}

void ValueRecorder::writeLine(const char* name, const Signal* signal, const Value& v,
                              const timespec& sampleTime) {
    LineBuffer line;
    line.number(toNs(sampleTime));
    line.put(',');
    line.number(signal == nullptr ? -1 : signal->daqList);
    line.put(',');
    line.text(name);
    line.put(',');
    if (!v.text.empty()) {
        line.field(v.text);
    } else if (line.size + kValueTextSize <= sizeof line.data) {
        // A converted value is written whole where it is a whole number, as an integer
        // measurement's values are.
        line.size += v.converted
                         ? formatValue(line.data + line.size, false, 0, v.physical, true)
                         : formatValue(line.data + line.size, v.isInteger, v.integerValue,
                                       v.realValue, signal != nullptr && signal->wholeNumbers);
    }
    line.put(',');
    if (signal != nullptr) line.text(signal->unitField);
    line.put('\n');
    // After a failed write the file has lost lines: nothing more is written into it, and the
    // run goes on with its other outputs.
    if (csvError_.load(std::memory_order_relaxed) != 0) return;
    if (std::fwrite(line.data, 1, line.size, csv_) != line.size) noteCsvFailure();
}

}  // namespace xcptask
