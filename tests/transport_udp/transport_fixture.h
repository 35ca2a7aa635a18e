// Fixture of the transport's tests: every test starts from a clean transport and stand-in, and
// ends with the receive thread joined and every buffer that the stack handed over released.
#ifndef TESTS_TRANSPORT_UDP_TRANSPORT_FIXTURE_H
#define TESTS_TRANSPORT_UDP_TRANSPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/clean_state_test.h"
#include "tests/support/state_transport.h"
#include "tests/support/state_xcp_stack.h"
#include "tests/transport_udp/xcp_responder.h"
#include "transport_udp/transport_udp.h"
#include "xcp_stack/standin/xcp_stack_standin.h"

namespace transport_test {

inline uint64_t response_count(int channel = 0) {
    std::lock_guard<std::mutex> guard(Transport_udp::respCv_m[channel]);
    return Transport_udp::respCv_count[channel].load();
}

inline void set_response_count(uint64_t value, int channel = 0) {
    std::lock_guard<std::mutex> guard(Transport_udp::respCv_m[channel]);
    Transport_udp::respCv_count[channel].store(value);
}

// Polls until the condition holds; false after `timeout`.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline xcp_standin_counters stack_counters() {
    xcp_standin_counters counters{};
    xcp_standin_get_counters(&counters);
    return counters;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The transport and the stack stand-in, and any further parts of the process state that a test
// program links (the measurement library, the host stand-in), reset and checked around each test.
template <typename... MoreParts>
class TransportTestWith
    : public test_support::CleanStateTest<test_support::TransportState, test_support::XcpStackState,
                                          MoreParts...> {
protected:
    Transport_udp& transport = Transport_udp::instance();

    // Brings the transport up against a responder on 127.0.0.1 with a running receive thread.
    void bring_up(const XcpResponder& responder, const char* host = "127.0.0.1") {
        ASSERT_TRUE(responder.bound());
        transport.setup(host, responder.port(), 0, "UDP", 1, 0);
        ASSERT_TRUE(transport.rxThreadRunning.load());
    }

    static void reset_all() {
        test_support::TransportState::reset();
        test_support::XcpStackState::reset();
    }
};

using TransportTest = TransportTestWith<>;

}  // namespace transport_test

#endif
