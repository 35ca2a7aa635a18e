// --mdf: writes the measured values into an ASAM MDF 4.1 file, one data group per DAQ list, one
// record per sample (the values of one list that share a sample time), each channel holding the
// ECU's raw value with the A2L conversion as its own (or the physical value where MDF has no
// such conversion).
//
// Threads: take() runs on the measurement worker and lays each value into its list's record,
// which is a few stores; whole records gather in a buffer that is handed to the recording's own
// thread when full, or twice a second. That thread does all the writing (and compressing), so
// the disk never holds up the worker. When every buffer is in flight (the writing thread stalled
// for kMaxBuffers of them) the worker waits for one rather than lose values; waits() counts it.
#ifndef OUTPUTS_MDF_RECORDING_H
#define OUTPUTS_MDF_RECORDING_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

class MdfRecording final : public MeasurementSink {
public:
    // Records are handed to the writing thread in buffers of this many bytes (or fewer, twice a
    // second), at most kMaxBuffers of them in flight: what a stalled disk may hold in memory.
    static constexpr size_t kBufferBytes = size_t{256} << 10;
    static constexpr size_t kMaxBuffers = 64;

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
    // How a signal's value goes into its channel: the raw value in the ECU's data type, or the
    // physical value as the host variable got it.
    enum class Store : uint8_t { RawUnsigned, RawSigned, RawReal, Int32, Float64 };
    static bool storesRaw(Store store) { return store <= Store::RawReal; }
    static uint64_t bitsOf(Store store, uint8_t bytes, double value);
    // A signal's place: its group, and its cell in the group's record (a copy of the layout's,
    // so that placing a value reads one entry).
    struct Slot {
        uint32_t group;
        Store store;
        mdf4::RecordLayout::Cell cell;
        uint64_t filledIn = 0;  // the number of its group's record that holds its value
    };
    struct GroupState {
        explicit GroupState(const mdf4::RecordLayout& layout) : record(layout) {}
        mdf4::Record record;
        int64_t timeNs = 0;
        // Which record is being filled (from 1, so that no slot names it before), and how many
        // of the group's slots have filled it. Kept here, not read back from the record's
        // invalidation bits: that load waits on the store of the value before it, for every
        // value. The record gets its invalidation bits at emit().
        uint64_t number = 0;
        uint32_t filled = 0;
        uint32_t firstSlot = 0;
        uint32_t slotCount = 0;
        std::vector<uint8_t> buffer;  // whole records not yet handed over
    };
    struct Full {
        size_t group;
        std::vector<uint8_t> records;
    };

    bool compress_ = false;

    void useLimits();
    bool begin(bool opened, const mdf4::FileDescription& file, std::string& error);
    double rawOf(uint32_t signal, double physical) const;
    void run();
    void noteFailure();
    void place(Slot& slot, double value, int64_t timeNs);
    void emit(GroupState& g, size_t group);
    void handOver(GroupState& g, size_t group);
    void handOverAll();

    mdf4::Writer writer_;  // the writing thread's, until it is joined
    std::atomic<uint64_t> waits_{0};
    // release: failure_ is written before the flag is seen set; written once per start.
    std::atomic<bool> writeFailed_{false};
    std::string failure_;
    std::thread thread_;

    // Between the two sides, under mutex_: buffers full of records, and empty ones to fill.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Full> full_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t buffers_ = 0;  // made so far, at most kMaxBuffers
    bool stop_ = false;
    // Set by the writing thread twice a second: the taking side hands over what it holds at its
    // next record, so that a killed run loses at most that much.
    std::atomic<bool> handOverWanted_{false};

    // The taking side's (the measurement worker, or whoever calls take()):
    int64_t startTimeNs_ = 0;
    std::vector<Slot> slots_;                                // by the plan's signal index
    std::unordered_map<std::string, uint32_t> slotsByName_;  // for take(RecordedValue)
    std::vector<mdf4::Conversion> conversions_;              // by the plan's signal index
    std::vector<GroupState> groups_;
};

}  // namespace xcptask

#endif
