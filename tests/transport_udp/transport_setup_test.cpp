// Transport_udp's bring-up and send path against a responder on 127.0.0.1: setup and its
// argument vector, the named semaphore, connect, del_receiveThread, writeFrame and flushInput.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/transport_udp/transport_fixture.h"

namespace transport_test {
namespace {

std::vector<std::string> recorded_vector() {
    std::vector<std::string> vector;
    for (int index = 0; index < xcp_standin_init_argument_count(); ++index) {
        vector.emplace_back(xcp_standin_init_argument(index));
    }
    return vector;
}

int thread_count() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// A response to `command` counted by a running receive thread.
void expect_exchange_works(Transport_udp& transport, const Bytes& command) {
    transport.writeFrame(command);
    responseFrameData* response = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &response), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(Bytes(response->data, response->data + response->length), (Bytes{0xFF, command[0]}));
}

using TransportSetupTest = TransportTest;

TEST_F(TransportSetupTest, setup_passes_the_twelve_slots_as_tabled_and_starts_the_receive_thread) {
    XcpResponder responder;
    transport.setup("127.0.0.1", responder.port(), 3, "UDP", 1, 0);
    EXPECT_TRUE(transport.rxThreadRunning.load());
    EXPECT_EQ(recorded_vector(),
              (std::vector<std::string>{"-hostname", "127.0.0.1", "-port",
                                        std::to_string(responder.port()), "-verbose", "3",
                                        "-protocol", "UDP", "-client", "1", "-blocking", "0"}));
    expect_exchange_works(transport, {0xFF, 0x00});
}

TEST_F(TransportSetupTest, a_host_name_of_100_characters_reaches_the_stack_cut_to_79) {
    const std::string host(100, 'h');
    ::testing::internal::CaptureStderr();
    transport.setup(host.c_str(), 65535, 0, "UDP", 0, 1);
    const std::string written = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> vector = recorded_vector();
    ASSERT_EQ(vector.size(), 12u);
    EXPECT_EQ(vector[1], std::string(79, 'h'));
    EXPECT_EQ(vector[3], "65535");
    EXPECT_EQ(vector[9], "0");
    EXPECT_EQ(vector[11], "1");
    // A single label of 79 characters is no host name: refused without a look-up.
    EXPECT_EQ(written, "xcpTransportInit: host name \"" + std::string(79, 'h') +
                           "\" is not a valid host name\n");
    EXPECT_FALSE(transport.rxThreadRunning.load());
}

TEST_F(TransportSetupTest, setup_opens_the_named_semaphore_for_the_owner_only) {
    XcpResponder responder;
    transport.setup("127.0.0.1", responder.port(), 0, "UDP", 1, 0);
    ASSERT_NE(DAQMsgAvailable, nullptr);
    EXPECT_NE(DAQMsgAvailable, SEM_FAILED);
    EXPECT_STREQ(XcpDAQMsgAvailableStr, "/XcpDAQMsgAvailable");
    EXPECT_STREQ(XcpRxMsgAvailableStr, "/XcpRxMsgAvailable");
    EXPECT_EQ(args_str_buf_size, 80);
    // glibc keeps named semaphores as files under /dev/shm, "sem." + the name without its slash.
    struct stat status {};
    if (::stat("/dev/shm/sem.XcpDAQMsgAvailable", &status) != 0) {
        GTEST_SKIP() << "named semaphores are not kept under /dev/shm here";
    }
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(TransportSetupTest, a_refused_vector_starts_no_thread_and_connect_starts_one_anyway) {
    XcpResponder responder;
    ::testing::internal::CaptureStderr();
    transport.setup("127.0.0.1", responder.port(), 0, "TCP", 1, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "xcpTransportInit: protocol \"TCP\" is not supported, only UDP\n");
    EXPECT_FALSE(transport.rxThreadRunning.load());
    EXPECT_EQ(transport.connect(), 1);
    EXPECT_TRUE(transport.rxThreadRunning.load());
}

TEST_F(TransportSetupTest, connect_or_setup_while_a_thread_runs_starts_no_second_one) {
    XcpResponder responder;
    bring_up(responder);
    const int threads = thread_count();
    EXPECT_EQ(transport.connect(), 1);
    transport.setup("127.0.0.1", responder.port(), 0, "UDP", 1, 0);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_TRUE(transport.rxThreadRunning.load());
    // The repeated setup brought the stack up again on a new socket; the old thread serves it.
    expect_exchange_works(transport, {0xFD});
    transport.del_receiveThread();
    EXPECT_FALSE(transport.rxThreadRunning.load());
    EXPECT_EQ(thread_count(), threads - 1);
}

TEST_F(TransportSetupTest, disconnect_returns_one_and_leaves_the_thread_running) {
    XcpResponder responder;
    bring_up(responder);
    EXPECT_EQ(transport.disconnect(), 1);
    EXPECT_TRUE(transport.rxThreadRunning.load());
    expect_exchange_works(transport, {0xFF, 0x00});
}

TEST_F(TransportSetupTest, del_receiveThread_without_a_thread_only_requests_the_stop) {
    transport.del_receiveThread();
    EXPECT_TRUE(transport.rxThreadStop.load());
    EXPECT_FALSE(transport.rxThreadRunning.load());
}

TEST_F(TransportSetupTest, del_receiveThread_joins_the_thread_which_then_counts_nothing) {
    XcpResponder responder;
    bring_up(responder);
    const int threads = thread_count();
    const auto start = std::chrono::steady_clock::now();
    transport.del_receiveThread();
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_TRUE(transport.rxThreadStop.load());
    EXPECT_FALSE(transport.rxThreadRunning.load());
    EXPECT_EQ(thread_count(), threads - 1);
    transport.writeFrame({0xFF, 0x00});
    ASSERT_TRUE(responder.waitForRepliesSent(1, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(response_count(), 0u);
}

// A tear-down and a second set-up, as a task program that reconnects makes them: the second
// set-up works like the first (the stop request of the tear-down does not outlive it).
TEST_F(TransportSetupTest, setup_after_del_receiveThread_works_like_the_first) {
    XcpResponder responder;
    bring_up(responder);
    expect_exchange_works(transport, {0xFF, 0x00});
    transport.del_receiveThread();
    EXPECT_FALSE(transport.rxThreadRunning.load());
    transport.setup("127.0.0.1", responder.port(), 0, "UDP", 1, 0);
    EXPECT_FALSE(transport.rxThreadStop.load());
    // Still running a while later: the thread did not end at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(transport.rxThreadRunning.load());
    expect_exchange_works(transport, {0xFF, 0x00});
    // And once more.
    transport.del_receiveThread();
    transport.setup("127.0.0.1", responder.port(), 0, "UDP", 1, 0);
    expect_exchange_works(transport, {0xFF, 0x00});
}

// At process exit the singleton is destroyed with its receive thread still running; it stops
// and joins the thread instead of letting std::terminate end the process.
TEST_F(TransportSetupTest, process_exit_with_a_running_receive_thread_ends_normally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Nobody listens on the discard port: the receive thread just keeps receiving.
            transport.setup("127.0.0.1", 9, 0, "UDP", 1, 0);
            std::exit(transport.rxThreadRunning.load() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

struct CountCase {
    uint64_t before;
    uint64_t after;
};

class WriteFrameCount : public TransportTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(WriteFrameCount, takes_back_one_pending_response_and_sends_the_frame) {
    XcpResponder responder;
    responder.setScript([](const Bytes&) { return std::vector<Reply>{}; });
    bring_up(responder);
    set_response_count(GetParam().before);
    transport.writeFrame({0xF6, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00});
    EXPECT_EQ(response_count(), GetParam().after);
    ASSERT_TRUE(responder.waitForCommands(1, std::chrono::seconds(3)));
    EXPECT_EQ(responder.rawDatagrams()[0],
              (Bytes{0x08, 0x00, 0x00, 0x00, 0xF6, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Transport, WriteFrameCount,
                         ::testing::Values(CountCase{0, 0}, CountCase{2, 1}),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                             return "count_" + std::to_string(info.param.before);
                         });

TEST_F(TransportSetupTest, flushInput_with_nothing_pending_makes_one_receive_call_then_flushes) {
    XcpResponder responder;
    bring_up(responder);
    transport.del_receiveThread();
    EXPECT_EQ(transport.flushInput(), 1);
    const xcp_standin_counters counters = stack_counters();
    EXPECT_EQ(counters.driverReceiveCalls, 1u);
    EXPECT_EQ(counters.inputFlushes, 1u);
    EXPECT_EQ(transport.flushOutput(), 1);
    EXPECT_EQ(stack_counters().outputFlushes, 1u);
}

TEST_F(TransportSetupTest, flushInput_drains_every_pending_packet) {
    XcpResponder responder;
    responder.setScript([](const Bytes&) {
        return std::vector<Reply>{{datagram({{0xFF, 0x01}, {0xFD, 0x02}})},
                                  {datagram({{0x00, 0x03}})}};
    });
    bring_up(responder);
    transport.del_receiveThread();
    transport.writeFrame({0xFF, 0x00});
    ASSERT_TRUE(responder.waitForRepliesSent(2, std::chrono::seconds(3)));
    EXPECT_EQ(transport.flushInput(), 1);
    // Three packets, then the call that found nothing.
    EXPECT_EQ(stack_counters().driverReceiveCalls, 4u);
    uint8_t buffer[2048];
    uint32_t length = 0;
    EXPECT_NE(xcpDrvRecvUnknownSize(buffer, &length, sizeof buffer), 0);
}

}  // namespace
}  // namespace transport_test
