// Soak run of the measurement path: several producer threads push frames through the real
// intake while the worker decodes them. Every frame carries its producer's sequence number, and
// the host write observer checks on the worker that each producer's numbers arrive exactly once
// and in order. Prints frames, time, frames per second and resident memory before, at peak and
// after the run.
//
//   intake_soak [TOTAL_FRAMES] [PRODUCERS]      (defaults: 10000000 frames, 4 producers)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "xcp_daq/measlink.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_UNDER_SANITIZER 1
#endif
#endif

namespace {

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

struct ProducerCheck {
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> errors{0};
};

}  // namespace

int main(int argc, char** argv) {
    const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ULL;
    const int producers = argc > 2 ? std::atoi(argv[2]) : 4;
    if (producers < 1 || producers > 64 || total < static_cast<uint64_t>(producers)) {
        std::fprintf(stderr, "usage: intake_soak [TOTAL_FRAMES] [PRODUCERS 1..64]\n");
        return 2;
    }
    const uint64_t perProducer = total / static_cast<uint64_t>(producers);

    // One malloc arena for every thread. With glibc's per-thread arenas each producer's frames are
    // carved from its own arena, and once the worker has freed them they sit in that arena's top
    // chunk, which malloc_trim returns to the system only for the main arena: the resident memory
    // after the run then shows the allocator's leftovers (up to the whole backlog) rather than what
    // the measurement path still holds.
    mallopt(M_ARENA_MAX, 1);

    measlink link;
    std::vector<ProducerCheck> checks(static_cast<std::size_t>(producers));
    // One ODT per producer (its PID is the producer's number) with one 4-byte entry: the sequence.
    for (int p = 0; p < producers; ++p) {
        const std::string name = "soak_seq_" + std::to_string(p);
        tovrix_standin::define_variable(name, TVX_KIND_REAL);
        measlink::addMeasurement(name, 0, p, 0, 4, 0);
        measlink::addComputeMethod(name, 0, 0, 1.0, 0.0, 0, 1, 0.0, 4294967295.0);
    }
    std::atomic<uint64_t> decoded{0};
    tovrix_standin::set_write_observer([&](const tovrix_standin::Write& w) {
        const int p = std::atoi(w.name + 9);
        ProducerCheck& c = checks[static_cast<std::size_t>(p)];
        const uint64_t expected = c.next.load(std::memory_order_relaxed);
        if (static_cast<uint64_t>(w.realValue) != expected) c.errors.fetch_add(1);
        c.next.store(static_cast<uint64_t>(w.realValue) + 1, std::memory_order_relaxed);
        decoded.fetch_add(1, std::memory_order_relaxed);
    });

    malloc_trim(0);
    const long rssBefore = statusKilobytes("VmRSS:");
    measlink::enableDAQProcessing();
    link.startWorkerThreads();
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, perProducer] {
            // Datagrams of four messages: LEN, CTR, then PID, DAQ list 0 and the sequence.
            uint8_t datagram[4 * 10];
            uint16_t ctr = 0;
            for (uint64_t seq = 0; seq < perProducer;) {
                std::size_t used = 0;
                for (int m = 0; m < 4 && seq < perProducer; ++m, ++seq, ++ctr) {
                    uint8_t* msg = datagram + used;
                    msg[0] = 6;
                    msg[1] = 0;
                    msg[2] = static_cast<uint8_t>(ctr);
                    msg[3] = static_cast<uint8_t>(ctr >> 8);
                    msg[4] = static_cast<uint8_t>(p);
                    msg[5] = 0;
                    for (int b = 0; b < 4; ++b) msg[6 + b] = static_cast<uint8_t>(seq >> (8 * b));
                    used += 10;
                }
                measlink_push_frame(datagram, used);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const auto pushed = std::chrono::steady_clock::now();
    const uint64_t expectedTotal = perProducer * static_cast<uint64_t>(producers);
    while (decoded.load() < expectedTotal &&
           std::chrono::steady_clock::now() - pushed < std::chrono::minutes(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = std::chrono::steady_clock::now();
    link.stopWorkerThreads();
    measlink::disableDAQProcessing();
    tovrix_standin::set_write_observer({});
    const long rssPeak = statusKilobytes("VmHWM:");
    malloc_trim(0);
    const long rssAfter = statusKilobytes("VmRSS:");

    uint64_t errors = 0;
    bool complete = true;
    for (const ProducerCheck& c : checks) {
        errors += c.errors.load();
        complete = complete && c.next.load() == perProducer;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("frames %llu producers %d time %.3f s rate %.0f frames/s\n",
                static_cast<unsigned long long>(decoded.load()), producers, seconds,
                static_cast<double>(decoded.load()) / seconds);
    std::printf("rss before %ld kB peak %ld kB after %ld kB\n", rssBefore, rssPeak, rssAfter);
    std::printf("order errors %llu complete %s\n", static_cast<unsigned long long>(errors),
                complete ? "yes" : "no");
    if (decoded.load() != expectedTotal || errors != 0 || !complete) return 1;
#ifndef SOAK_UNDER_SANITIZER
    // The queue must give its memory back once drained. The sanitizers' allocators hold freed
    // memory back (quarantine, shadow), so under them the figures are printed and not judged.
    if (rssAfter > rssBefore + 64 * 1024) {
        std::fprintf(stderr, "resident memory grew by %ld kB\n", rssAfter - rssBefore);
        return 1;
    }
#endif
    return 0;
}
