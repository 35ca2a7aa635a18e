// One value as a host variable got it, as the outputs keep it (the MDF recording's ring holds
// these) and as a replay hands it to the CSV writer.
#ifndef OUTPUTS_RECORDED_VALUE_H
#define OUTPUTS_RECORDED_VALUE_H

#include <cstdint>
#include <ctime>

namespace xcptask {

struct RecordedValue {
    const char* name;
    bool isInteger;
    int32_t integerValue;
    double realValue;
    timespec sampleTime;
};

// Nanoseconds since the epoch of a timespec.
inline int64_t toNs(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace xcptask

#endif
