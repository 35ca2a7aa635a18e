// A live view that a browser connected to and then stopped reading (connected, reading nothing)
// while xcp_task measures the simulator at a high rate: the run loses nothing, ends on time with
// code 0, and its memory stays bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/task_program/task_run_fixture.h"

namespace {

using StalledBrowser = testing_support::TaskRun;

TEST_F(StalledBrowser, costs_a_high_rate_run_nothing) {
    startSimulator({"--spec-bench-list", "--rate", "100000"});
    startMeasuring({"--duration", "3", "--web", "127.0.0.1:0"});
    const std::string key = "live view is at http://127.0.0.1:";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (task->err().find(key) == std::string::npos) {
        ASSERT_FALSE(task->wait(milliseconds(10)).has_value()) << taskOutput();
        ASSERT_LT(std::chrono::steady_clock::now(), end) << taskOutput();
    }
    const std::string err = task->err();
    const int webPort = std::stoi(err.substr(err.find(key) + key.size()));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(webPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /stream?col_ms=5&window_s=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));

    EXPECT_EQ(finishTask(), 0) << taskOutput();
    close(fd);
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << out;
    EXPECT_EQ(summaryFigure(out, "frames refused"), 0) << out;
    EXPECT_GT(summaryFigure(out, "values"), 1e6) << out;
    EXPECT_LT(task->maxRssKilobytes(), 256 * 1024) << "KiB";
}

}  // namespace
