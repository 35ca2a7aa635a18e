// The waits of getReceivedResponseFromQueue when no response comes: four waits of 5000 ms with a
// running receive thread, one without. These take 20 s and 5 s; they carry the CTest label "slow".
#include <gtest/gtest.h>

#include "tests/transport_udp/transport_fixture.h"

namespace transport_test {
namespace {

struct Silence {
    const char* name;
    bool receiveThread;
    double waitsOf5s;
};

class NoResponse : public TransportTest, public ::testing::WithParamInterface<Silence> {};

TEST_P(NoResponse, gives_minus_two_after_its_waits_and_leaves_the_slot_empty) {
    XcpResponder responder;
    responder.setScript([](const Bytes&) { return std::vector<Reply>{}; });
    bring_up(responder);
    if (!GetParam().receiveThread) transport.del_receiveThread();
    transport.writeFrame({0xFF, 0x00});
    responseFrameData* slot = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport.getReceivedResponseFromQueue(0, &slot), Transport_udp::kNoResponse);
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 5.0 * GetParam().waitsOf5s - 0.01);
    EXPECT_LT(elapsed, 5.0 * GetParam().waitsOf5s + 3.0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->status, 0);
    EXPECT_EQ(slot->length, 0u);
    EXPECT_EQ(slot->aux, 0);
}

INSTANTIATE_TEST_SUITE_P(Transport, NoResponse,
                         ::testing::Values(Silence{"four_waits_with_the_receive_thread", true, 4},
                                           Silence{"one_wait_without_it", false, 1}),
                         [](const ::testing::TestParamInfo<Silence>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace transport_test
