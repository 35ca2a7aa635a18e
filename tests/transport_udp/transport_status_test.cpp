// What the transport tells of the XCP stack: the result of every send and flush kept for the
// caller and written to the debug log once per change, a failed sem_open named, and a receive
// thread that goes on after an exception from below.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <stdexcept>

#include "tests/transport_udp/transport_fixture.h"

namespace transport_test {
namespace {

class TransportStatus : public TransportTest {
protected:
    void TearDown() override {
        Transport_udp::setDebugLog(nullptr);
        xcp_standin_set_daq_handler(nullptr, nullptr);
        TransportTest::TearDown();
    }

    // Brings the stack up and down again, so that the last status is 0 and the stack is not
    // ready, before the debug log is set.
    void startFromAStackThatIsDown() {
        XcpResponder responder;
        bring_up(responder);
        transport.writeFrame({0xFF, 0x00});
        ASSERT_EQ(Transport_udp::lastStackStatus(), 0);
        reset_all();
        Transport_udp::setDebugLog(&log);
    }

    std::ostringstream log;
};

// A send that failed looked like a lost answer: the caller waited for its time-out.
TEST_F(TransportStatus, a_failed_send_is_kept_for_the_caller_and_logged_once) {
    startFromAStackThatIsDown();
    transport.writeFrame({0xFF, 0x00});
    EXPECT_EQ(Transport_udp::lastSendStatus(), XCP_STANDIN_NOT_READY);
    EXPECT_EQ(Transport_udp::lastStackStatus(), XCP_STANDIN_NOT_READY);
    EXPECT_STREQ(Transport_udp::lastStackCall(), "xcpDrvSend");
    transport.writeFrame({0xFF, 0x00});

    XcpResponder responder;
    bring_up(responder);
    transport.writeFrame({0xFF, 0x00});
    EXPECT_EQ(Transport_udp::lastSendStatus(), 0);
    transport.writeFrame({});  // no packet: the stack refuses it
    EXPECT_EQ(Transport_udp::lastSendStatus(), XCP_STANDIN_BAD_ARGUMENT);
    transport.writeFrame({0xFF, 0x00});
    EXPECT_EQ(Transport_udp::lastSendStatus(), 0);
    EXPECT_EQ(log.str(), "XCP stack: xcpDrvSend returned " + std::to_string(XCP_STANDIN_NOT_READY) +
                             "\n"
                             "XCP stack: xcpTransportInit returned 0\n"
                             "XCP stack: xcpDrvSend returned " +
                             std::to_string(XCP_STANDIN_BAD_ARGUMENT) +
                             "\n"
                             "XCP stack: xcpDrvSend returned 0\n");
}

TEST_F(TransportStatus, flushes_keep_their_stack_status_and_still_return_one) {
    XcpResponder responder;
    bring_up(responder);
    Transport_udp::setDebugLog(&log);
    EXPECT_EQ(transport.flushInput(), 1);
    EXPECT_STREQ(Transport_udp::lastStackCall(), "XcpTransportFlushInput");
    EXPECT_EQ(Transport_udp::lastStackStatus(), 0);
    EXPECT_EQ(transport.flushOutput(), 1);
    EXPECT_STREQ(Transport_udp::lastStackCall(), "XcpTransportFlushOutput");
    EXPECT_EQ(log.str(), "");
}

TEST_F(TransportStatus, a_failed_bring_up_is_kept_and_logged) {
    startFromAStackThatIsDown();
    ::testing::internal::CaptureStderr();
    transport.setup("host.invalid", 5555, 0, "UDP", 1, 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(Transport_udp::lastStackCall(), "xcpTransportInit");
    EXPECT_NE(Transport_udp::lastStackStatus(), 0);
    EXPECT_EQ(log.str(), "XCP stack: xcpTransportInit returned " +
                             std::to_string(Transport_udp::lastStackStatus()) + "\n");
}

// The child of the sem_open test: makes sem_open fail, brings the transport up and writes its
// debug log to standard error. The semaphore's place is taken by a directory in a /dev/shm of
// the child's own where the machine allows a mount namespace; else no descriptor is left (which
// the sanitizers' own checks need, so the parent does not go that way under them).
[[noreturn]] void setUpWithoutTheSemaphore(bool privateShm) {
    std::ostringstream childLog;
    Transport_udp::setDebugLog(&childLog);
    if (privateShm) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("measlink-test", "/dev/shm", "tmpfs", 0, "size=64k") != 0 ||
            ::mkdir("/dev/shm/sem.XcpDAQMsgAvailable", 0700) != 0) {
            std::_Exit(2);
        }
    } else {
        rlimit limits{};
        ::getrlimit(RLIMIT_NOFILE, &limits);
        limits.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &limits);
        while (::dup(STDERR_FILENO) >= 0) {
        }
    }
    Transport_udp::instance().setup("127.0.0.1", 5555, 0, "UDP", 1, 0);
    std::fputs(childLog.str().c_str(), stderr);
    std::_Exit(DAQMsgAvailable == SEM_FAILED ? 0 : 1);
}

bool mountNamespaceAllowed() {
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// A failed sem_open was kept nowhere.
TEST_F(TransportStatus, a_failed_sem_open_is_named_in_the_debug_log) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool privateShm = mountNamespaceAllowed();
    if (!privateShm && kUnderSanitizer) GTEST_SKIP() << "no mount namespace for a /dev/shm";
    EXPECT_EXIT(setUpWithoutTheSemaphore(privateShm), ::testing::ExitedWithCode(0),
                "XCP stack: sem_open\\(\"/XcpDAQMsgAvailable\"\\) failed: ");
}

// A DAQ handler that throws unwound through the receive thread's function and ended the process.
TEST_F(TransportStatus, an_exception_from_below_costs_one_pass_of_the_receive_thread) {
    XcpResponder responder;
    bring_up(responder);
    static std::atomic<int> handled{0};
    handled = 0;
    xcp_standin_set_daq_handler(
        [](const uint8_t*, uint64_t, void*) {
            handled.fetch_add(1);
            throw std::runtime_error("handler failed");
        },
        nullptr);
    ::testing::internal::CaptureStderr();
    transport.writeFrame({0xFF, 0x00});
    responseFrameData* response = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &response), 0);
    const uint64_t before = Transport_udp::exceptionsCaught();
    // One at a time: an exception ends the stand-in's pass over the datagrams it read at once.
    ASSERT_TRUE(responder.send(datagram({{0x00, 0x00, 0x01}})));
    ASSERT_TRUE(eventually([&] { return Transport_udp::exceptionsCaught() == before + 1; }));
    ASSERT_TRUE(responder.send(datagram({{0x00, 0x00, 0x02}})));
    ASSERT_TRUE(eventually([&] { return Transport_udp::exceptionsCaught() == before + 2; }));
    EXPECT_EQ(handled.load(), 2);
    EXPECT_TRUE(transport.rxThreadRunning.load());
    xcp_standin_set_daq_handler(nullptr, nullptr);
    // Still receiving: a command gets its answer.
    transport.writeFrame({0xFF, 0x00});
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &response), 0);
    EXPECT_EQ(Bytes(response->data, response->data + response->length), (Bytes{0xFF, 0xFF}));
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (before == 0) {
        EXPECT_EQ(written,
                  "Transport_udp: receive thread: caught an exception (handler failed); later "
                  "ones are only counted\n");
    }
}

}  // namespace
}  // namespace transport_test
