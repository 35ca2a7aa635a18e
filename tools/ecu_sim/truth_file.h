// The truth file: for every event cycle that sampled a running list, the ECU time of the sample
// and the host time (CLOCK_REALTIME, nanoseconds since the epoch) at which the ECU clock read
// it, so a test can measure the real error of every sample time a master reconstructs:
//
//   # ecu_time_ns,host_time_ns
//   1000000,1766509940123456789
//
// The ECU time is the 64-bit clock, the value of counter_u64 in the same sample. Written by the
// service thread only, buffered; complete once the simulator has stopped.
#ifndef ECUSIM_TRUTH_FILE_H
#define ECUSIM_TRUTH_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace ecusim {

class TruthFile {
public:
    TruthFile() = default;
    ~TruthFile();
    TruthFile(const TruthFile&) = delete;
    TruthFile& operator=(const TruthFile&) = delete;

    // Creates (or empties) the file; false with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return file_ != nullptr; }
    void add(uint64_t ecuTimeNs, int64_t hostTimeNs);
    // Writes out what is buffered; false when a write failed at any point.
    bool close();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace ecusim

#endif
