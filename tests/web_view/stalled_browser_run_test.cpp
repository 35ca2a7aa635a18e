// A live view that a browser connected to and then stopped reading (connected, reading nothing)
// while xcp_task measures the simulator at a high rate: the run loses nothing, ends on time with
// code 0, and its memory stays bounded. Clients that drip their requests a byte at a time hold
// up neither the end of a run nor its stop on a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <vector>

#include "tests/task_program/task_run_fixture.h"
#include "tests/web_view/http_client.h"

namespace {

using StalledBrowser = testing_support::TaskRun;

class SlowClients : public testing_support::TaskRun {
protected:
    // Waits for the live view's address on xcp_task's standard error; 0 when it did not come.
    int webPort() {
        const std::string key = "live view is at http://127.0.0.1:";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (task->err().find(key) == std::string::npos) {
            if (task->wait(milliseconds(10)).has_value()) return 0;
            if (std::chrono::steady_clock::now() > end) return 0;
        }
        const std::string err = task->err();
        return std::stoi(err.substr(err.find(key) + key.size()));
    }

    // Eight clients that drip a request's headers, and a stream that is never read.
    void attack(int web) {
        for (int i = 0; i < 8; ++i) {
            drips.push_back(
                std::make_unique<web_test::DripClient>(web, std::chrono::milliseconds(200)));
        }
        stalled = web_test::connectTo(web);
        const int small = 1;
        setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(web_test::sendAll(
            stalled, "GET /stream?col_ms=5&window_s=60 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }

    // The CSV ends with a whole line and holds as many values as the summary counts.
    void expectCompleteCsv(const std::string& out) {
        std::ifstream in(dir / "values.csv", std::ios::binary);
        const std::string csv((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(csv.empty());
        EXPECT_EQ(csv.back(), '\n');
        const auto lines = std::count(csv.begin(), csv.end(), '\n');
        EXPECT_EQ(static_cast<double>(lines - 1), summaryFigure(out, "values")) << out;
    }

    void TearDown() override {
        drips.clear();
        if (stalled >= 0) close(stalled);
        TaskRun::TearDown();
    }

    std::vector<std::unique_ptr<web_test::DripClient>> drips;
    int stalled = -1;
};

TEST_F(SlowClients, do_not_hold_up_the_end_of_a_run) {
    startSimulator();
    startMeasuring(
        {"--duration", "1.5", "--csv", (dir / "values.csv").string(), "--web", "127.0.0.1:0"});
    const int web = webPort();
    ASSERT_NE(web, 0) << taskOutput();
    attack(web);
    // Well inside a generous bound: without a deadline on the headers it never ended.
    EXPECT_EQ(finishTask(milliseconds(10000)), 0) << taskOutput();
    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << out;
    EXPECT_GT(summaryFigure(out, "values"), 0) << out;
    expectCompleteCsv(out);
}

TEST_F(SlowClients, do_not_hold_up_a_stop_on_a_signal) {
    startSimulator();
    startMeasuring({"--csv", (dir / "values.csv").string(), "--web", "127.0.0.1:0"});
    const int web = webPort();
    ASSERT_NE(web, 0) << taskOutput();
    attack(web);
    waitUntilMeasuring();
    task->signal(SIGTERM);
    EXPECT_EQ(finishTask(milliseconds(5000)), 0) << taskOutput();
    EXPECT_NE(taskOutput().find("stopping on SIGTERM"), std::string::npos) << taskOutput();
    const std::string out = task->out();
    EXPECT_GT(summaryFigure(out, "values"), 0) << out;
    expectCompleteCsv(out);
}

using WebHost = SlowClients;

TEST_F(WebHost, names_given_on_the_command_line_are_answered_and_others_refused) {
    startSimulator();
    startMeasuring({"--duration", "1", "--web", "127.0.0.1:0", "--web-host", "meter.lab",
                    "--web-host", "bench-7"});
    const int web = webPort();
    ASSERT_NE(web, 0) << taskOutput();
    for (const char* host : {"meter.lab", "bench-7:8080", "localhost"}) {
        EXPECT_EQ(web_test::statusOf(web_test::get(web, "/api/signals", host)), 200) << host;
    }
    EXPECT_EQ(web_test::statusOf(web_test::get(web, "/api/signals", "attacker.example")), 421);
    EXPECT_EQ(finishTask(milliseconds(10000)), 0) << taskOutput();
}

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
    const std::string request =
        "GET /stream?col_ms=5&window_s=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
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
