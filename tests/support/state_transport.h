// The UDP transport's part of the process state (libdgramlink): the one transport object's
// receive thread, its stop flag and the response channels' counts.
#ifndef MEASLINK_TESTS_STATE_TRANSPORT_H
#define MEASLINK_TESTS_STATE_TRANSPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>

#include "transport_udp/transport_udp.h"

namespace test_support {

struct TransportState {
    static void reset() {
        Transport_udp& transport = Transport_udp::instance();
        transport.del_receiveThread();
        transport.rxThreadStop.store(false);
        transport.rxThreadRunning.store(false);
        for (int channel = 0; channel < Transport_udp::kResponseChannels; ++channel) {
            std::lock_guard<std::mutex> guard(Transport_udp::respCv_m[channel]);
            Transport_udp::respCv_count[channel].store(0);
        }
    }
    // A test that brought the transport up takes it down again: the receive thread is joined.
    static void check() {
        Transport_udp& transport = Transport_udp::instance();
        transport.del_receiveThread();
        EXPECT_FALSE(transport.rxThreadRunning.load()) << "the receive thread still runs";
    }
};

}  // namespace test_support

#endif
