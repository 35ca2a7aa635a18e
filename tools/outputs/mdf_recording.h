// --mdf: writes the values that the decoder writes to host variables into an ASAM MDF 4.1 file,
// one data group per DAQ list, one record per sample (the values of one list that share a sample
// time), each channel holding the value exactly as the host variable got it.
//
// Threads: take() runs on the measurement worker and only copies the value into a ring that
// the recording's own thread empties; that thread builds the records and does all the writing,
// so the disk never holds up the worker. When the ring is full (the writing thread stalled for
// a whole ring of values) the worker waits for room rather than lose values; waits() counts it.
#ifndef OUTPUTS_MDF_RECORDING_H
#define OUTPUTS_MDF_RECORDING_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/mdf4/mdf4_writer.h"
#include "tools/outputs/recorded_value.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"

namespace xcptask {

// Where the measurement's data comes from, for the file's source information.
struct MdfSource {
    std::string host;
    int port = 0;
    std::string specFile;  // the measurement spec file, as given
    std::string a2lFile;   // the A2L file the plan was made from (its SHA-256 goes in the file)
};

// The MDF file's description of a measurement: its groups in the plan's list order.
mdf4::FileDescription describeMeasurement(const MeasurementPlan& plan, const MdfSource& source,
                                          int64_t startTimeNs);

// One value in the ring, 24 bytes: its channel (by the plan's signal index), the value the
// channel stores and its sample time.
struct MdfValue {
    uint32_t signal;
    double value;  // what the channel stores: the raw value, or the physical one
    int64_t timeNs;
};

class MdfRecording final : public MeasurementSink {
public:
    // Values the ring holds: 2^16 of 24 bytes, some 8 ms of eight million values a second.
    static constexpr size_t kRingSize = size_t{1} << 16;

    MdfRecording();
    ~MdfRecording();
    MdfRecording(const MdfRecording&) = delete;
    MdfRecording& operator=(const MdfRecording&) = delete;

    // Creates the file with the measurement's description and starts the writing thread; false
    // with error set when the file cannot be written.
    bool start(const std::string& path, const MeasurementPlan& plan, const MdfSource& source,
               int64_t startTimeNs, std::string& error);
    // The same into a file the caller opened (the recording owns `fd`), named `path` in errors.
    bool start(int fd, const std::string& path, const MeasurementPlan& plan,
               const MdfSource& source, int64_t startTimeNs, std::string& error);
    // The same from a description made before (a recording's measurement list carries it).
    bool start(const std::string& path, const mdf4::FileDescription& file, std::string& error);
    bool started() const { return thread_.joinable(); }
    // Before start(): write the data as compressed DZ blocks.
    void setCompression(bool compress) { compress_ = compress; }

    void take(const MeasuredValue& value) override;
    // A value by its host variable's name, without its raw one, which is worked back through the
    // channel's linear conversion (the host variable holds the raw value under any other).
    void take(const RecordedValue& value);

    // Once no more values come: writes what is left, finalises the file and stops the thread;
    // false with error set when a write failed.
    bool finish(std::string& error);

    uint64_t waits() const { return waits_.load(std::memory_order_relaxed); }

    // Whether a write into the file has failed (a full disk); from then on the values are taken
    // and let go, so that the worker and the other outputs go on. Any thread.
    bool writeFailed() const { return writeFailed_.load(std::memory_order_acquire); }
    // Which write failed and why ("cannot write run.mf4: No space left on device"); only once
    // writeFailed() has said true.
    const std::string& failure() const { return failure_; }

private:
    enum class Store : uint8_t { RawUnsigned, RawSigned, RawReal, Int32, Float64 };
    struct Slot {
        size_t group;
        size_t channel;
        Store store;
    };
    struct GroupState {
        explicit GroupState(const mdf4::RecordLayout& layout) : record(layout) {}
        mdf4::Record record;
        int64_t timeNs = 0;
    };

    bool compress_ = false;

    void useLimits();
    bool begin(bool opened, const mdf4::FileDescription& file, std::string& error);
    double rawOf(uint32_t signal, double physical) const;
    void run();
    void noteFailure();
    size_t drain();
    void take(const MdfValue& value);
    void place(const MdfValue& value);
    void emit(size_t group);

    mdf4::Writer writer_;
    std::vector<MdfValue> ring_;
    // head_: values written into the ring (release: the value's bytes are visible before the
    // count); tail_: values taken out (release: the slot may be written again).
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
    uint64_t tailSeen_ = 0;  // the worker's last look at tail_
    std::atomic<uint64_t> waits_{0};
    std::atomic<bool> stop_{false};
    // release: failure_ is written before the flag is seen set; written once per start.
    std::atomic<bool> writeFailed_{false};
    std::string failure_;
    std::thread thread_;

    // The writing thread's own:
    int64_t startTimeNs_ = 0;
    std::vector<Slot> slots_;                                // by the plan's signal index
    std::unordered_map<std::string, uint32_t> slotsByName_;  // for take(RecordedValue)
    std::vector<mdf4::Conversion> conversions_;              // by the plan's signal index
    std::vector<uint8_t> storesRaw_;  // by the plan's signal index: a channel of raw values
    std::vector<GroupState> groups_;
};

}  // namespace xcptask

#endif
