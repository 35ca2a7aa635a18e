// The host clock that SrrClockGettime reads, and the test's control of it.
#include <atomic>
#include <cstdint>

#include "host/standin/standin_state.h"

namespace tovrix_standin {
namespace {

constexpr int64_t NSEC_PER_SEC = 1000000000;
// Nanoseconds since the epoch of the time a test set; NO_TEST_CLOCK while the real clock runs.
// One 64-bit word, so a reading never sees half of a setting: relaxed is enough, the value
// carries nothing else with it.
constexpr int64_t NO_TEST_CLOCK = INT64_MIN;
std::atomic<int64_t> testClockNsec{NO_TEST_CLOCK};

}  // namespace

void set_test_clock(timespec now) {
    testClockNsec.store(static_cast<int64_t>(now.tv_sec) * NSEC_PER_SEC + now.tv_nsec,
                        std::memory_order_relaxed);
}

void clear_test_clock() { testClockNsec.store(NO_TEST_CLOCK, std::memory_order_relaxed); }

namespace detail {

void reset_test_clock() { clear_test_clock(); }

int read_host_clock(timespec* now) {
    const int64_t set = testClockNsec.load(std::memory_order_relaxed);
    if (set == NO_TEST_CLOCK) return ::clock_gettime(CLOCK_REALTIME, now);
    int64_t seconds = set / NSEC_PER_SEC;
    int64_t nanoseconds = set % NSEC_PER_SEC;
    if (nanoseconds < 0) {
        nanoseconds += NSEC_PER_SEC;
        seconds -= 1;
    }
    now->tv_sec = static_cast<time_t>(seconds);
    now->tv_nsec = static_cast<long>(nanoseconds);
    return 0;
}

}  // namespace detail
}  // namespace tovrix_standin
