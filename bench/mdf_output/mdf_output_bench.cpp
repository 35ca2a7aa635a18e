// What --mdf costs, in two halves, each against a baseline measured in the same run:
//
// - The measurement worker: one list of the end-to-end benchmark's 8 signals (counters of 1 to
//   8 bytes, a ramp, a temperature, a linear pressure, a float32 sine) handed through the sink
//   fan-out as the host's write observer sees them. BM_fanOut has a sink that only counts (the
//   run without --mdf); BM_fanOutMdf adds the MDF recording (its writing thread writes into a
//   file in /tmp, so the disk's share is not on the worker). Figures per value.
// - The writing thread, with --mdf-compress: one 1 MiB block of such records transposed and
//   deflated as the writer does it (BM_transposedDeflate), against the first way of doing it
//   kept here (BM_transposedDeflateFirst: a record-by-record scatter, then one compress2 call
//   over the whole block). Figures per record byte; the compressed bytes per record are
//   printed after the runs.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mdf4/transposed_deflate.h"
#include "tools/outputs/mdf_recording.h"
#include "xcp_master/measurement_sink.h"

namespace {

using namespace xcptask;

struct BenchSignal {
    const char* name;
    A2lDataType type;
    int size;
    double factor;
    double offset;
};

constexpr BenchSignal kSignals[] = {
    {"counter_u8", A2lDataType::UByte, 1, 1, 0},    {"counter_u16", A2lDataType::UWord, 2, 1, 0},
    {"counter_u32", A2lDataType::ULong, 4, 1, 0},   {"counter_u64", A2lDataType::UInt64, 8, 1, 0},
    {"ramp", A2lDataType::UWord, 2, 1, 0},          {"temperature", A2lDataType::SWord, 2, 0.1, 0},
    {"pressure", A2lDataType::UWord, 2, 0.01, 900}, {"sine_f32", A2lDataType::Float32, 4, 1, 0},
};
constexpr int kSignalCount = 8;

MeasurementPlan benchPlan() {
    PlannedList list;
    list.daqList = 0;
    list.name = "bench";
    for (const BenchSignal& b : kSignals) {
        PlannedSignal s;
        s.name = b.name;
        s.measurement.name = b.name;
        s.measurement.dataType = b.type;
        s.measurement.lowerLimit = -1e30;
        s.measurement.upperLimit = 1e30;
        s.compute.kind =
            b.factor == 1 && b.offset == 0 ? ConversionKind::Identical : ConversionKind::Linear;
        s.compute.factor = b.factor;
        s.compute.offset = b.offset;
        s.size = b.size;
        s.hostKind =
            b.type == A2lDataType::Float32 || b.factor != 1 ? kHostKindReal : kHostKindInteger;
        list.signals.push_back(s);
    }
    MeasurementPlan plan;
    plan.lists = {list};
    return plan;
}

// The host values of sample i, as the decoder writes them.
void fill(HostWrite (&writes)[kSignalCount], uint64_t i) {
    const timespec at{static_cast<time_t>(1000 + i / 1000000),
                      static_cast<long>(i % 1000000) * 1000};
    const double values[kSignalCount] = {static_cast<double>(i % 256),
                                         static_cast<double>(i % 65536),
                                         static_cast<double>(i % 1000000007),
                                         static_cast<double>(i),
                                         static_cast<double>((i / 7) % 4096),
                                         std::round(200 + 100 * std::sin(i * 1e-5)) * 0.1,
                                         std::round(1000 * (1 + std::sin(i * 1e-4))) * 0.01 + 900,
                                         static_cast<float>(std::sin(i * 1e-3))};
    for (int s = 0; s < kSignalCount; ++s) {
        const bool integer = kSignals[s].type != A2lDataType::Float32 && kSignals[s].factor == 1;
        writes[s] =
            HostWrite{kSignals[s].name, integer, static_cast<int32_t>(values[s]), values[s], at};
    }
}

class CountingSink final : public MeasurementSink {
public:
    void take(const MeasuredValue& value) override {
        taken_ += 1;
        benchmark::DoNotOptimize(value.raw);
    }

private:
    uint64_t taken_ = 0;
};

// The writes of 4096 samples, prepared ahead so that the loop times the sinks alone.
std::vector<HostWrite> prepared() {
    std::vector<HostWrite> all;
    for (uint64_t i = 0; i < 4096; ++i) {
        HostWrite w[kSignalCount];
        fill(w, i);
        all.insert(all.end(), w, w + kSignalCount);
    }
    return all;
}

void runFanOut(benchmark::State& state, bool mdf) {
    const MeasurementPlan plan = benchPlan();
    SinkFanOut fanOut(plan);
    CountingSink counting;
    fanOut.add(counting);
    MdfRecording recording;
    const std::string path = "/tmp/mdf_output_bench_" + std::to_string(getpid()) + ".mf4";
    if (mdf) {
        std::string error;
        if (!recording.start(path, plan, MdfSource{"127.0.0.1", 5555, "", ""}, 0, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        fanOut.add(recording);
    }
    std::vector<HostWrite> writes = prepared();
    size_t next = 0;
    uint64_t sample = 0;
    for (auto _ : state) {
        for (int s = 0; s < kSignalCount; ++s) fanOut.observe(writes[next + s]);
        next = next + kSignalCount == writes.size() ? 0 : next + kSignalCount;
        // Every sample its own time, as the worker gives them.
        if (next == 0) {
            sample += 4096;
            for (HostWrite& w : writes) w.sampleTime.tv_sec += 5;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSignalCount);
    if (mdf) {
        std::string error;
        recording.finish(error);
        unlink(path.c_str());
    }
}

void BM_fanOut(benchmark::State& state) { runFanOut(state, false); }
void BM_fanOutMdf(benchmark::State& state) { runFanOut(state, true); }

// Records as the MDF recording lays them: the time, the 8 raw values, an invalidation byte.
std::vector<uint8_t> recordBlock(size_t& recordBytes) {
    recordBytes = 8 + 1 + 2 + 4 + 8 + 2 + 2 + 2 + 4 + 1;
    const size_t records = (size_t{1} << 20) / recordBytes;
    std::vector<uint8_t> block;
    for (uint64_t i = 0; i < records; ++i) {
        const double time = static_cast<double>(i) * 1e-6;
        const auto temperature = static_cast<int16_t>(std::lround(200 + 100 * std::sin(i * 1e-5)));
        const auto pressure = static_cast<uint16_t>(std::lround(1000 * (1 + std::sin(i * 1e-4))));
        const auto sine = static_cast<float>(std::sin(static_cast<double>(i) * 1e-3));
        const auto u8 = static_cast<uint8_t>(i);
        const auto u16 = static_cast<uint16_t>(i);
        const auto u32 = static_cast<uint32_t>(i);
        const uint64_t u64 = i;
        const auto ramp = static_cast<uint16_t>((i / 7) % 4096);
        const uint8_t valid = 0;
        auto put = [&block](const auto& v) {
            const auto* p = reinterpret_cast<const uint8_t*>(&v);
            block.insert(block.end(), p, p + sizeof v);
        };
        put(time), put(u8), put(u16), put(u32), put(u64), put(ramp), put(temperature);
        put(pressure), put(sine), put(valid);
    }
    return block;
}

size_t compressedFirst = 0;
size_t compressedNow = 0;
size_t recordsPerBlock = 0;

void BM_transposedDeflateFirst(benchmark::State& state) {
    size_t columns = 0;
    const std::vector<uint8_t> block = recordBlock(columns);
    const size_t rows = block.size() / columns;
    std::vector<uint8_t> transposed(block.size());
    std::vector<uint8_t> deflated(compressBound(block.size()));
    for (auto _ : state) {
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* record = block.data() + r * columns;
            for (size_t c = 0; c < columns; ++c) transposed[c * rows + r] = record[c];
        }
        uLongf size = deflated.size();
        compress2(deflated.data(), &size, transposed.data(), transposed.size(), 1);
        compressedFirst = size;
    }
    recordsPerBlock = rows;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_transposedDeflate(benchmark::State& state) {
    size_t columns = 0;
    const std::vector<uint8_t> block = recordBlock(columns);
    mdf4::TransposedDeflate deflate;
    for (auto _ : state) {
        if (!deflate.compress(block.data(), block.size(), columns)) {
            state.SkipWithError("compress failed");
            return;
        }
        compressedNow = deflate.output().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

BENCHMARK(BM_fanOut);
BENCHMARK(BM_fanOutMdf);
BENCHMARK(BM_transposedDeflateFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transposedDeflate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (recordsPerBlock > 0 && compressedFirst > 0 && compressedNow > 0) {
        std::printf("compressed bytes per record: first way %.3f, now %.3f\n",
                    static_cast<double>(compressedFirst) / recordsPerBlock,
                    static_cast<double>(compressedNow) / recordsPerBlock);
    }
    return 0;
}
