// Benchmarks of the measurement path, with the figures they are compared against:
//
//   A  processFrame alone, one 8-value time-stamped ODT (mixed, signed or float), into stand-in
//      variables;
//   R  a reference decoder of the same packets: a minimal loop over precomputed offsets and
//      scales into a plain array, no maps, no queue, no threads, no host calls;
//   B  the full path: producers call measlink_push_frame with datagrams of several DAQ messages,
//      the worker decodes them; an iteration ends when the stand-in has seen the last write;
//   Q  the queue alone: the same frames pushed into XCPFrameBuffer and taken by one consumer
//      thread with wait_for_buffer, no decoding;
//   Bref  B through a copy of the earlier intake and queue kept here as the reference: one frame
//      allocated, locked in and released to the semaphore at a time, and one taken at a time by
//      a worker thread of the benchmark that calls processFrame;
//   G  the cost growth: processFrame per value for ODTs of 1, 8, 32 and 128 entries, frames of 1
//      or 4 DAQ lists, with and without timestamp, each paired with R on the same frames.
//
// After the runs the program prints A/R per frame, B/Q, B/Bref and B's frame rate, and the
// growth table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/support/reference_decoder.h"
#include "host/standin/tovrix_standin.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_internal.h"

namespace {

// One measurement of a benchmark ODT.
struct Signal {
    int size;
    int byteOrder;
    int kind;
    measurementDataType type;
    double factor, offset, minimum, maximum;
};

constexpr int INT = TVX_KIND_INTEGER;
constexpr int REAL = TVX_KIND_REAL;
constexpr int DBL = TVX_KIND_DOUBLE;

// Eight values each: sizes 1, 2, 4 and 8, both byte orders, integer and real variables.
const std::vector<Signal> kMixed = {
    {1, 1, INT, MEASUREMENT_UNSIGNED, 2.0, 0.0, 0.0, 1000.0},
    {2, 0, REAL, MEASUREMENT_UNSIGNED, 0.5, -40.0, -40.0, 215.0},
    {4, 1, INT, MEASUREMENT_UNSIGNED, 1.0, 0.0, 0.0, 4.0e9},
    {8, 0, DBL, MEASUREMENT_UNSIGNED, 1.0e-3, 0.0, 0.0, 1.0e18},
    {1, 0, REAL, MEASUREMENT_UNSIGNED, 1.0, 0.0, 0.0, 255.0},
    {2, 1, INT, MEASUREMENT_UNSIGNED, 1.0, 0.0, 0.0, 65535.0},
    {4, 0, REAL, MEASUREMENT_UNSIGNED, 0.25, 1.0, 0.0, 1.0e9},
    {8, 1, INT, MEASUREMENT_UNSIGNED, 1.0, -5.0, -100.0, 1.0e6},
};
const std::vector<Signal> kSigned = {
    {1, 1, INT, MEASUREMENT_SIGNED, 1.0, 0.0, -128.0, 127.0},
    {2, 0, REAL, MEASUREMENT_SIGNED, 0.1, 0.0, -40.0, 215.0},
    {4, 1, INT, MEASUREMENT_SIGNED, 1.0, 0.0, -1.0e9, 1.0e9},
    {8, 0, DBL, MEASUREMENT_SIGNED, 1.0e-3, 0.0, -1.0e18, 1.0e18},
    {1, 0, REAL, MEASUREMENT_SIGNED, 0.5, 0.0, -64.0, 64.0},
    {2, 1, INT, MEASUREMENT_SIGNED, 1.0, 0.0, -32768.0, 32767.0},
    {4, 0, REAL, MEASUREMENT_SIGNED, 0.25, 1.0, -1.0e9, 1.0e9},
    {8, 1, INT, MEASUREMENT_SIGNED, 1.0, -5.0, -100.0, 1.0e6},
};
const std::vector<Signal> kFloat = {
    {4, 1, REAL, MEASUREMENT_FLOAT32, 1.0, 0.0, -1.0e6, 1.0e6},
    {8, 0, DBL, MEASUREMENT_FLOAT64, 1.0, 0.0, -1.0e6, 1.0e6},
    {4, 0, INT, MEASUREMENT_FLOAT32, 10.0, 0.0, -1.0e6, 1.0e6},
    {8, 1, REAL, MEASUREMENT_FLOAT64, 0.5, 2.0, -1.0e6, 1.0e6},
    {4, 1, INT, MEASUREMENT_FLOAT32, 1.0, 0.0, -1.0e3, 1.0e3},
    {8, 0, INT, MEASUREMENT_FLOAT64, 1.0, 0.0, -1.0e3, 1.0e3},
    {4, 0, REAL, MEASUREMENT_FLOAT32, 2.0, 0.0, -1.0e6, 1.0e6},
    {8, 1, DBL, MEASUREMENT_FLOAT64, 1.0, -1.0, -1.0e6, 1.0e6},
};

constexpr int kFramesInRing = 256;  // distinct frames cycled through, timestamps rising
constexpr int kMessagesPerDatagram = 4;

// A registered benchmark ODT: DAQ list `list`, ODT 0, time-stamped, and its frames.
struct Odt {
    int list;
    const std::vector<Signal>* signals;
    std::vector<std::vector<uint8_t>> frames;
};

void putValue(uint8_t* p, const Signal& s, uint64_t counter) {
    uint64_t bits = 0;
    switch (s.type) {
        case MEASUREMENT_FLOAT32:
            bits = std::bit_cast<uint32_t>(static_cast<float>(counter % 1000) * 0.5f - 100.0f);
            break;
        case MEASUREMENT_FLOAT64:
            bits = std::bit_cast<uint64_t>(static_cast<double>(counter % 1000) * 0.25 - 50.0);
            break;
        case MEASUREMENT_SIGNED:
            bits = static_cast<uint64_t>(-static_cast<int64_t>(counter % 97));
            break;
        default:
            bits = counter * 2654435761u;
            break;
    }
    for (int i = 0; i < s.size; ++i) {
        const int shift = s.byteOrder == 0 ? 8 * (s.size - 1 - i) : 8 * i;
        p[i] = static_cast<uint8_t>(bits >> shift);
    }
}

Odt registerOdt(int list, const std::vector<Signal>& signals) {
    Odt odt{list, &signals, {}};
    for (std::size_t e = 0; e < signals.size(); ++e) {
        const Signal& s = signals[e];
        const std::string name = "bench_" + std::to_string(list) + "_" + std::to_string(e);
        tovrix_standin::define_variable(name, s.kind);
        measlink::addMeasurement(name, list, 0, static_cast<int>(e), s.size, 0x10);
        measlink::addComputeMethod(name, list, 0, s.factor, s.offset, 0, s.byteOrder, s.minimum,
                                   s.maximum);
        measlink::setMeasurementType(name, list, s.type);
    }
    for (int f = 0; f < kFramesInRing; ++f) {
        std::vector<uint8_t> frame{0x00, static_cast<uint8_t>(list)};
        const uint32_t timestamp = 1000000u * static_cast<uint32_t>(f + 1);
        for (int b = 0; b < 4; ++b) frame.push_back(static_cast<uint8_t>(timestamp >> (8 * b)));
        for (const Signal& s : signals) {
            const std::size_t at = frame.size();
            frame.resize(at + static_cast<std::size_t>(s.size));
            putValue(frame.data() + at, s, static_cast<uint64_t>(f) * 7 + at);
        }
        odt.frames.push_back(std::move(frame));
    }
    return odt;
}

// ---- ODTs of the growth table ---------------------------------------------------------------

constexpr int kGrowthEntries[] = {1, 8, 32, 128};
constexpr int kGrowthLists = 4;
constexpr int kGrowthFrames = 64;  // per list

// The PID of the growth ODT with `entries` entries, time-stamped or not: 1 to 8, beside ODT 0 of
// the ODTs above, in every one of the lists 0 to 3.
int growthPid(int entries, bool timestamped) {
    int index = 0;
    while (kGrowthEntries[index] != entries) ++index;
    return 1 + 2 * index + (timestamped ? 1 : 0);
}

std::vector<Signal> growthSignals(int entries) {
    std::vector<Signal> signals;
    for (int e = 0; e < entries; ++e) signals.push_back(kMixed[static_cast<std::size_t>(e) % 8]);
    return signals;
}

struct GrowthOdt {
    std::vector<Signal> signals;
    std::vector<std::vector<uint8_t>> frames;  // kGrowthFrames per list, lists interleaved
};

std::map<int, GrowthOdt>& growthOdts() {
    static std::map<int, GrowthOdt> all;
    return all;
}

void registerGrowthOdts() {
    for (int entries : kGrowthEntries) {
        for (bool timestamped : {false, true}) {
            const int pid = growthPid(entries, timestamped);
            GrowthOdt odt{growthSignals(entries), {}};
            for (int list = 0; list < kGrowthLists; ++list) {
                for (std::size_t e = 0; e < odt.signals.size(); ++e) {
                    const Signal& s = odt.signals[e];
                    const std::string name = "growth_" + std::to_string(pid) + "_" +
                                             std::to_string(list) + "_" + std::to_string(e);
                    tovrix_standin::define_variable(name, s.kind);
                    measlink::addMeasurement(name, list, pid, static_cast<int>(e), s.size,
                                             timestamped ? 0x10 : 0);
                    measlink::addComputeMethod(name, list, pid, s.factor, s.offset, 0, s.byteOrder,
                                               s.minimum, s.maximum);
                    measlink::setMeasurementType(name, list, s.type);
                }
            }
            for (int f = 0; f < kGrowthFrames; ++f) {
                for (int list = 0; list < kGrowthLists; ++list) {
                    std::vector<uint8_t> frame{static_cast<uint8_t>(pid),
                                               static_cast<uint8_t>(list)};
                    if (timestamped) {
                        const uint32_t timestamp = 1000000u * static_cast<uint32_t>(f + 1);
                        for (int b = 0; b < 4; ++b)
                            frame.push_back(static_cast<uint8_t>(timestamp >> (8 * b)));
                    }
                    for (const Signal& sig : odt.signals) {
                        const std::size_t at = frame.size();
                        frame.resize(at + static_cast<std::size_t>(sig.size));
                        putValue(frame.data() + at, sig, static_cast<uint64_t>(f) * 7 + at);
                    }
                    odt.frames.push_back(std::move(frame));
                }
            }
            growthOdts().emplace(pid, std::move(odt));
        }
    }
}

std::map<std::string, Odt>& odts() {
    static std::map<std::string, Odt> all;
    return all;
}

// The one measlink object of the program: destroying one would empty the ODT tables.
measlink& setUpOnce() {
    static measlink link;
    static bool done = false;
    if (!done) {
        done = true;
        odts().emplace("mixed", registerOdt(0, kMixed));
        odts().emplace("signed", registerOdt(1, kSigned));
        odts().emplace("float", registerOdt(2, kFloat));
        registerGrowthOdts();
    }
    return link;
}

// ---- R: the reference decoder -------------------------------------------------------------

using bench_support::referenceDecode;
using bench_support::ReferenceOutput;
using bench_support::Slot;

bench_support::RawKind rawKindOf(measurementDataType type) {
    switch (type) {
        case MEASUREMENT_SIGNED:
            return bench_support::RawKind::Signed;
        case MEASUREMENT_FLOAT32:
            return bench_support::RawKind::Float32;
        case MEASUREMENT_FLOAT64:
            return bench_support::RawKind::Float64;
        default:
            return bench_support::RawKind::Unsigned;
    }
}

std::vector<Slot> slotsOf(const std::vector<Signal>& signals, int position = 6) {
    std::vector<Slot> slots;
    for (const Signal& s : signals) {
        slots.push_back({position, s.size, s.byteOrder == 0, s.kind == INT, rawKindOf(s.type),
                         s.factor, s.offset, s.minimum, s.maximum});
        position += s.size;
    }
    return slots;
}

void BM_R_reference(benchmark::State& state, const char* which) {
    setUpOnce();
    const Odt& odt = odts().at(which);
    const std::vector<Slot> slots = slotsOf(*odt.signals);
    ReferenceOutput out{};
    std::size_t f = 0;
    for (auto _ : state) {
        referenceDecode(slots, odt.frames[f].data(), out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFramesInRing;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// ---- A: processFrame alone -----------------------------------------------------------------

// Processing is enabled, as it is whenever the worker decodes, so the decoder walks the decode
// plan; the _maps variant leaves it disabled and so measures the walk over the maps.
void runProcessFrame(benchmark::State& state, const char* which, bool enabled) {
    setUpOnce();
    const Odt& odt = odts().at(which);
    if (enabled) measlink::enableDAQProcessing();
    timespec first{1700000000, 0};
    std::size_t f = 0;
    for (auto _ : state) {
        measlink::processFrame(odt.frames[f], &first);
        f = (f + 1) % kFramesInRing;
    }
    measlink::disableDAQProcessing();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_A_processFrame(benchmark::State& state, const char* which) {
    runProcessFrame(state, which, true);
}

void BM_A_processFrame_maps(benchmark::State& state, const char* which) {
    runProcessFrame(state, which, false);
}

// ---- A/R paired -----------------------------------------------------------------------------
// A and R timed in alternating blocks of frames, so that both see the same machine: on a machine
// shared with other work the separate runs above drift by tens of percent, the ratio of
// neighbouring blocks much less. Reports the median of the block ratios.
void BM_AR_paired(benchmark::State& state, const char* which) {
    setUpOnce();
    const Odt& odt = odts().at(which);
    const std::vector<Slot> slots = slotsOf(*odt.signals);
    ReferenceOutput out{};
    timespec first{1700000000, 0};
    constexpr int kBlock = 2048;
    std::vector<double> ratios;
    double aTotal = 0, rTotal = 0;
    measlink::enableDAQProcessing();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            referenceDecode(slots, odt.frames[static_cast<std::size_t>(i % kFramesInRing)].data(),
                            out);
            benchmark::DoNotOptimize(out);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            measlink::processFrame(odt.frames[static_cast<std::size_t>(i % kFramesInRing)], &first);
        }
        const auto t2 = std::chrono::steady_clock::now();
        const double r = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double a = std::chrono::duration<double, std::nano>(t2 - t1).count();
        ratios.push_back(a / r);
        aTotal += a;
        rTotal += r;
    }
    measlink::disableDAQProcessing();
    std::sort(ratios.begin(), ratios.end());
    state.counters["A/R"] = ratios[ratios.size() / 2];
    state.counters["A_ns"] = aTotal / (static_cast<double>(state.iterations()) * kBlock);
    state.counters["R_ns"] = rTotal / (static_cast<double>(state.iterations()) * kBlock);
}

// ---- H: what the host calls alone cost ----------------------------------------------------
// Not one of the compared figures: the part of A that no decoder can avoid (one clock reading per
// time-stamped packet and eight stand-in writes), to show where A's time goes.
void BM_H_hostCallsOnly(benchmark::State& state) {
    setUpOnce();
    std::vector<daq_variable*> variables;
    for (const auto& [key, entry] : appData.daqList[0].odtEntries) {
        if (key.first == 0) variables.push_back(entry->hostVar);  // the mixed ODT
    }
    timespec now{};
    timespec sample{1700000000, 0};
    int32_t i = 0;
    for (auto _ : state) {
        SrrClockGettime(5, &now);
        for (daq_variable* v : variables) {
            if (v->kind == TVX_KIND_INTEGER) {
                set_daq_integer(v, ++i, &sample);
            } else {
                set_daq_real(v, &sample, static_cast<double>(++i));
            }
        }
        benchmark::DoNotOptimize(now);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// ---- B: the full path ------------------------------------------------------------------------

std::vector<std::vector<uint8_t>> datagramsOf(const Odt& odt) {
    std::vector<std::vector<uint8_t>> datagrams;
    uint16_t counter = 0;
    for (int f = 0; f < kFramesInRing; f += kMessagesPerDatagram) {
        std::vector<uint8_t> datagram;
        for (int m = 0; m < kMessagesPerDatagram; ++m, ++counter) {
            const std::vector<uint8_t>& frame = odt.frames[static_cast<std::size_t>(f + m)];
            datagram.push_back(static_cast<uint8_t>(frame.size()));
            datagram.push_back(static_cast<uint8_t>(frame.size() >> 8));
            datagram.push_back(static_cast<uint8_t>(counter));
            datagram.push_back(static_cast<uint8_t>(counter >> 8));
            datagram.insert(datagram.end(), frame.begin(), frame.end());
        }
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

constexpr int64_t kFramesPerIteration = 200000;

void waitUntil(const std::atomic<uint64_t>& counter, uint64_t target) {
    while (counter.load(std::memory_order_acquire) < target) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void BM_B_fullPath(benchmark::State& state) {
    measlink& worker = setUpOnce();
    const int producers = static_cast<int>(state.range(0));
    const Odt& odt = odts().at("mixed");
    const auto datagrams = datagramsOf(odt);
    const int64_t datagramsEach = kFramesPerIteration / kMessagesPerDatagram / producers;
    const uint64_t writesPerFrame = odt.signals->size();

    measlink_internal::resetProcessState();
    measlink::enableDAQProcessing();
    worker.startWorkerThreads();
    for (auto _ : state) {
        const uint64_t target =
            tovrix_standin::total_writes() + static_cast<uint64_t>(datagramsEach * producers) *
                                                 kMessagesPerDatagram * writesPerFrame;
        auto produce = [&] {
            std::size_t d = 0;
            for (int64_t i = 0; i < datagramsEach; ++i) {
                measlink_push_frame(datagrams[d].data(), datagrams[d].size());
                d = (d + 1) % datagrams.size();
            }
        };
        if (producers == 1) {
            produce();
        } else {
            std::vector<std::thread> threads;
            for (int p = 0; p < producers; ++p) threads.emplace_back(produce);
            for (std::thread& t : threads) t.join();
        }
        while (tovrix_standin::total_writes() < target) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    worker.stopWorkerThreads();
    measlink::disableDAQProcessing();
    const double frames = static_cast<double>(state.iterations()) *
                          static_cast<double>(datagramsEach * producers * kMessagesPerDatagram);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["values/s"] = benchmark::Counter(frames * static_cast<double>(writesPerFrame),
                                                    benchmark::Counter::kIsRate);
}

// ---- Q: the queue alone ----------------------------------------------------------------------

void BM_Q_queueOnly(benchmark::State& state) {
    setUpOnce();
    const int producers = static_cast<int>(state.range(0));
    const Odt& odt = odts().at("mixed");
    const int64_t framesEach = kFramesPerIteration / producers;

    measlink_internal::resetProcessState();
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            std::vector<uint8_t> frame =
                XCPFrameBuffer.wait_for_buffer(std::chrono::milliseconds(100));
            if (!frame.empty()) taken.fetch_add(1, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        const uint64_t target = taken.load() + static_cast<uint64_t>(framesEach * producers);
        auto produce = [&] {
            std::size_t f = 0;
            for (int64_t i = 0; i < framesEach; ++i) {
                const std::vector<uint8_t>& frame = odt.frames[f];
                XCPFrameBuffer.push(frame.data(), frame.data() + frame.size());
                f = (f + 1) % kFramesInRing;
            }
        };
        if (producers == 1) {
            produce();
        } else {
            std::vector<std::thread> threads;
            for (int p = 0; p < producers; ++p) threads.emplace_back(produce);
            for (std::thread& t : threads) t.join();
        }
        waitUntil(taken, target);
    }
    stop.store(true);
    consumer.join();
    const double frames =
        static_cast<double>(state.iterations()) * static_cast<double>(framesEach * producers);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// ---- Bref: the full path through the earlier per-frame queue ---------------------------------
// A copy of the intake and queue as they were before frames were handed over per datagram: the
// reference that B is measured against, built into this program so that both run side by side.

std::counting_semaphore<2147483647> referenceCount{0};

class ReferenceFrameQueue {
public:
    void push(const uint8_t* first, const uint8_t* last) {
        std::lock_guard<std::mutex> guard(lock);
        frames.emplace_back(first, last);
        referenceCount.release();
    }
    std::vector<uint8_t> wait_for_buffer(std::chrono::milliseconds timeout) {
        if (!referenceCount.try_acquire_for(timeout)) return {};
        std::lock_guard<std::mutex> guard(lock);
        if (frames.empty()) return {};
        std::vector<uint8_t> frame = std::move(frames.front());
        frames.pop_front();
        return frame;
    }

private:
    std::deque<std::vector<uint8_t>> frames;
    std::mutex lock;
};

ReferenceFrameQueue referenceQueue;

// The earlier measlink_push_frame's walk, DAQ packets only (the benchmark sends nothing else).
void referencePushDatagram(const uint8_t* buffer, uint64_t length) {
    uint64_t offset = 0;
    while (length - offset >= 4) {
        const uint64_t packetSize =
            static_cast<uint64_t>(buffer[offset]) | static_cast<uint64_t>(buffer[offset + 1]) << 8;
        const uint64_t packetStart = offset + 4;
        if (packetSize > length - packetStart) return;
        const uint8_t* packet = buffer + packetStart;
        offset = packetStart + packetSize;
        if (packetSize == 0) continue;
        if (packet[0] <= 0xBF) referenceQueue.push(packet, packet + packetSize);
    }
}

void BM_Bref_fullPath(benchmark::State& state) {
    setUpOnce();
    const int producers = static_cast<int>(state.range(0));
    const Odt& odt = odts().at("mixed");
    const auto datagrams = datagramsOf(odt);
    const int64_t datagramsEach = kFramesPerIteration / kMessagesPerDatagram / producers;
    const uint64_t writesPerFrame = odt.signals->size();

    measlink_internal::resetProcessState();
    measlink::enableDAQProcessing();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        timespec first{0, 0};
        while (!stop.load(std::memory_order_acquire)) {
            std::vector<uint8_t> frame =
                referenceQueue.wait_for_buffer(std::chrono::milliseconds(100));
            if (frame.empty()) continue;
            if (first.tv_sec == 0) clock_gettime(CLOCK_REALTIME, &first);
            measlink::processFrame(frame, &first);
        }
    });
    for (auto _ : state) {
        const uint64_t target =
            tovrix_standin::total_writes() + static_cast<uint64_t>(datagramsEach * producers) *
                                                 kMessagesPerDatagram * writesPerFrame;
        auto produce = [&] {
            std::size_t d = 0;
            for (int64_t i = 0; i < datagramsEach; ++i) {
                referencePushDatagram(datagrams[d].data(), datagrams[d].size());
                d = (d + 1) % datagrams.size();
            }
        };
        if (producers == 1) {
            produce();
        } else {
            std::vector<std::thread> threads;
            for (int p = 0; p < producers; ++p) threads.emplace_back(produce);
            for (std::thread& t : threads) t.join();
        }
        while (tovrix_standin::total_writes() < target) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    stop.store(true, std::memory_order_release);
    worker.join();
    measlink::disableDAQProcessing();
    const double frames = static_cast<double>(state.iterations()) *
                          static_cast<double>(datagramsEach * producers * kMessagesPerDatagram);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// ---- G: the cost growth table ----------------------------------------------------------------
// processFrame and R on the same frames in alternating blocks, per value. Arguments: entries of
// the ODT, DAQ lists the frames come from (1: list 0 only; 4: lists 0 to 3 in turn), timestamp.
void BM_G_growth(benchmark::State& state) {
    setUpOnce();
    const int entries = static_cast<int>(state.range(0));
    const int lists = static_cast<int>(state.range(1));
    const bool timestamped = state.range(2) != 0;
    const GrowthOdt& odt = growthOdts().at(growthPid(entries, timestamped));
    std::vector<const std::vector<uint8_t>*> frames;
    for (std::size_t f = 0; f < odt.frames.size(); ++f) {
        if (lists == kGrowthLists || f % kGrowthLists == 0) frames.push_back(&odt.frames[f]);
    }
    const std::vector<Slot> slots = slotsOf(odt.signals, timestamped ? 6 : 2);
    ReferenceOutput out{};
    timespec first{1700000000, 0};
    const int block = std::max(64, 4096 / entries);
    double aTotal = 0, rTotal = 0;
    measlink::enableDAQProcessing();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) {
            referenceDecode(slots, frames[static_cast<std::size_t>(i) % frames.size()]->data(), out,
                            timestamped);
            benchmark::DoNotOptimize(out);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) {
            measlink::processFrame(*frames[static_cast<std::size_t>(i) % frames.size()], &first);
        }
        const auto t2 = std::chrono::steady_clock::now();
        rTotal += std::chrono::duration<double, std::nano>(t1 - t0).count();
        aTotal += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    measlink::disableDAQProcessing();
    const double values =
        static_cast<double>(state.iterations()) * static_cast<double>(block) * entries;
    state.counters["A_ns/value"] = aTotal / values;
    state.counters["R_ns/value"] = rTotal / values;
}

BENCHMARK_CAPTURE(BM_R_reference, mixed, "mixed");
BENCHMARK_CAPTURE(BM_A_processFrame, mixed, "mixed");
BENCHMARK_CAPTURE(BM_A_processFrame_maps, mixed, "mixed");
BENCHMARK_CAPTURE(BM_R_reference, signed, "signed");
BENCHMARK_CAPTURE(BM_A_processFrame, signed, "signed");
BENCHMARK_CAPTURE(BM_R_reference, float, "float");
BENCHMARK_CAPTURE(BM_A_processFrame, float, "float");
BENCHMARK_CAPTURE(BM_AR_paired, mixed, "mixed");
BENCHMARK_CAPTURE(BM_AR_paired, signed, "signed");
BENCHMARK_CAPTURE(BM_AR_paired, float, "float");
BENCHMARK(BM_H_hostCallsOnly);
BENCHMARK(BM_Q_queueOnly)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_B_fullPath)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Bref_fullPath)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_G_growth)
    ->ArgsProduct({{1, 8, 32, 128}, {1, 4}, {0, 1}})
    ->ArgNames({"entries", "lists", "timestamp"});

// Keeps the figures of every run and prints the ratios that the path is judged by.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median is kept, else the single run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.str();
            if (!median && medians.count(name) != 0) continue;
            if (median) medians.insert(name);
            nanosecondsPerIteration[name] = run.GetAdjustedRealTime();  // in the run's unit (ns)
            auto rate = run.counters.find("frames/s");
            if (rate != run.counters.end()) framesPerSecond[name] = rate->second.value;
            auto paired = run.counters.find("A/R");
            if (paired != run.counters.end()) pairedRatio[name] = paired->second.value;
            auto growthA = run.counters.find("A_ns/value");
            auto growthR = run.counters.find("R_ns/value");
            int entries = 0, lists = 0, timestamp = 0;
            if (growthA != run.counters.end() && growthR != run.counters.end() &&
                std::sscanf(name.c_str(), "BM_G_growth/entries:%d/lists:%d/timestamp:%d", &entries,
                            &lists, &timestamp) == 3) {
                growth[{timestamp, lists, entries}] = {growthA->second.value,
                                                       growthR->second.value};
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const char* odt : {"mixed", "signed", "float"}) {
            const double a =
                lookup(nanosecondsPerIteration, std::string("BM_A_processFrame/") + odt);
            const double r = lookup(nanosecondsPerIteration, std::string("BM_R_reference/") + odt);
            if (a > 0 && r > 0) std::printf("A/R %-6s per frame: %.2f\n", odt, a / r);
        }
        for (const char* odt : {"mixed", "signed", "float"}) {
            const double ratio = lookup(pairedRatio, std::string("BM_AR_paired/") + odt);
            if (ratio > 0) std::printf("A/R %-6s per frame, paired blocks: %.2f\n", odt, ratio);
        }
        const double aMixed = lookup(nanosecondsPerIteration, "BM_A_processFrame/mixed");
        const double aMaps = lookup(nanosecondsPerIteration, "BM_A_processFrame_maps/mixed");
        const double rOfMixed = lookup(nanosecondsPerIteration, "BM_R_reference/mixed");
        if (aMaps > 0 && rOfMixed > 0) {
            std::printf("A/R mixed per frame, entries from the maps: %.2f\n", aMaps / rOfMixed);
        }
        const double host = lookup(nanosecondsPerIteration, "BM_H_hostCallsOnly");
        const double rMixed = lookup(nanosecondsPerIteration, "BM_R_reference/mixed");
        if (host > 0 && rMixed > 0) {
            std::printf("host calls alone (clock + 8 writes) / R mixed: %.2f\n", host / rMixed);
        }
        for (const char* odt : {"signed", "float"}) {
            const double a =
                lookup(nanosecondsPerIteration, std::string("BM_A_processFrame/") + odt);
            if (a > 0 && aMixed > 0) std::printf("A %s / A mixed: %.2f\n", odt, a / aMixed);
        }
        for (const char* producers : {"1", "4"}) {
            const double b = lookup(framesPerSecond, std::string("BM_B_fullPath/") + producers);
            const double q = lookup(framesPerSecond, std::string("BM_Q_queueOnly/") + producers);
            if (b > 0 && q > 0) {
                std::printf("B/Q %s producer(s): %.2f (B %.0f frames/s, Q %.0f frames/s)\n",
                            producers, b / q, b, q);
            }
        }
        for (const char* producers : {"1", "4"}) {
            const double b = lookup(framesPerSecond, std::string("BM_B_fullPath/") + producers);
            const double ref =
                lookup(framesPerSecond, std::string("BM_Bref_fullPath/") + producers);
            if (b > 0 && ref > 0) {
                std::printf("B/Bref %s producer(s): %.2f (B %.0f frames/s, Bref %.0f frames/s)\n",
                            producers, b / ref, b, ref);
            }
        }
        if (!growth.empty()) {
            std::printf("\ngrowth: processFrame (A) and R, ns per value\n");
            std::printf("%8s %6s %10s %8s %8s %6s\n", "entries", "lists", "timestamp", "A", "R",
                        "A/R");
            for (const auto& [key, figures] : growth) {
                const auto [timestamp, lists, entries] = key;
                std::printf("%8d %6d %10s %8.2f %8.2f %6.2f\n", entries, lists,
                            timestamp ? "yes" : "no", figures.first, figures.second,
                            figures.first / figures.second);
            }
        }
    }

private:
    // By name prefix: the full names carry the run's options ("/min_time:1.000/real_time").
    static double lookup(const std::map<std::string, double>& m, const std::string& prefix) {
        for (const auto& [name, value] : m) {
            if (name == prefix || name.rfind(prefix + "/", 0) == 0) return value;
        }
        return 0.0;
    }
    std::set<std::string> medians;
    std::map<std::string, double> pairedRatio;
    std::map<std::string, double> nanosecondsPerIteration;
    std::map<std::string, double> framesPerSecond;
    // (timestamp, lists, entries) -> A and R in ns per value
    std::map<std::tuple<int, int, int>, std::pair<double, double>> growth;
};

}  // namespace

int main(int argc, char** argv) {
    // The decoder never prints on these frames; keep the output to the figures all the same.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
