// Memory of the frame queue at its bound under a flood: producers push one-message datagrams of
// small frames through measlink_push_frame while no worker takes any (the worst case: a stalled
// or slow consumer), until each producer has seen its frames refused. Prints, for the flood, the
// frames queued and refused, the time, and the resident memory that the queue added, as a ratio
// to the bound and per queued frame against the bytes charged for it.
//
//   queue_flood_bench [FRAME_BYTES] [PRODUCERS] [LIMIT_MIB]     (defaults: 6 16 256)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "xcp_daq/measlink.h"

namespace {

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Refusals each producer waits for: by then the queue stays at its bound.
constexpr uint64_t REFUSALS_EACH = 10000;

}  // namespace

int main(int argc, char** argv) {
    const int frameBytes = argc > 1 ? std::atoi(argv[1]) : 6;
    const int producers = argc > 2 ? std::atoi(argv[2]) : 16;
    const uint64_t limitMib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
    if (frameBytes < 2 || frameBytes > 1400 || producers < 1 || producers > 64 || limitMib < 1) {
        std::fprintf(stderr,
                     "usage: queue_flood_bench [FRAME_BYTES 2..1400] [PRODUCERS 1..64] "
                     "[LIMIT_MIB]\n");
        return 2;
    }
    const uint64_t limit = limitMib * 1024 * 1024;
    measlink_set_queue_limit(limit);

    // The frames are not decoded: the output line about each refusal is rate-limited, the rest
    // is silence.
    std::vector<uint8_t> datagram(4 + static_cast<std::size_t>(frameBytes), 0x11);
    datagram[0] = static_cast<uint8_t>(frameBytes & 0xff);
    datagram[1] = static_cast<uint8_t>(frameBytes >> 8);
    datagram[2] = datagram[3] = 0;
    datagram[4] = 0x00;  // PID 0: a DAQ packet
    datagram[5] = 0x00;  // DAQ list 0

    malloc_trim(0);
    const long before = residentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<uint64_t> pushed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            uint64_t mine = 0;
            const uint64_t refusedAtStart = measlink_frames_refused();
            while (measlink_frames_refused() - refusedAtStart <
                   REFUSALS_EACH * static_cast<uint64_t>(producers)) {
                measlink_push_frame(datagram.data(), datagram.size());
                ++mine;
            }
            pushed.fetch_add(mine);
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long atBound = residentKilobytes();
    const uint64_t queued = XCPFrameBuffer.size();
    const uint64_t charged = measlink_queue_bytes();

    const double addedBytes = static_cast<double>(atBound - before) * 1024.0;
    std::printf("flood: %d producers, %d-byte frames, bound %llu MiB\n", producers, frameBytes,
                static_cast<unsigned long long>(limitMib));
    std::printf("  pushed %llu, queued %llu, refused %llu, in %.2f s (%.1f M pushes/s)\n",
                static_cast<unsigned long long>(pushed.load()),
                static_cast<unsigned long long>(queued),
                static_cast<unsigned long long>(measlink_frames_refused()), seconds,
                static_cast<double>(pushed.load()) / seconds / 1e6);
    std::printf("  charged %.1f MiB (%.3f of the bound)\n",
                static_cast<double>(charged) / 1048576.0,
                static_cast<double>(charged) / static_cast<double>(limit));
    std::printf(
        "  resident: %.1f MiB before, %.1f MiB at the bound: the queue added %.1f MiB,\n"
        "            %.3f of the bound; %.1f bytes per queued frame, %.3f of its charge "
        "(%llu)\n",
        static_cast<double>(before) / 1024.0, static_cast<double>(atBound) / 1024.0,
        addedBytes / 1048576.0, addedBytes / static_cast<double>(limit),
        addedBytes / static_cast<double>(queued), addedBytes / static_cast<double>(charged),
        static_cast<unsigned long long>(XCPFrameBufferQueue<std::vector<uint8_t>>::charge(
            static_cast<std::size_t>(frameBytes))));

    // Empty the queue again, as a worker would.
    while (!XCPFrameBuffer.wait_for_buffer(std::chrono::milliseconds(0)).empty()) {
    }
    malloc_trim(0);
    std::printf("  resident after the queue was emptied: %.1f MiB\n",
                static_cast<double>(residentKilobytes()) / 1024.0);
    return 0;
}
