// The XCP stack stand-in's part of the process state (libxcp_stack_standin): its counters, CTR,
// queued DAQ datagrams and recorded arguments.
#ifndef MEASLINK_TESTS_STATE_XCP_STACK_H
#define MEASLINK_TESTS_STATE_XCP_STACK_H

#include <gtest/gtest.h>

#include "xcp_stack/standin/xcp_stack_standin.h"

namespace test_support {

struct XcpStackState {
    static void reset() { xcp_standin_reset(); }
    // Every buffer that the stack handed over was given back.
    static void check() {
        xcp_standin_counters counters{};
        xcp_standin_get_counters(&counters);
        EXPECT_EQ(counters.buffersHandedOver, counters.buffersReleased)
            << "buffers of the XCP stack not released";
    }
};

}  // namespace test_support

#endif
