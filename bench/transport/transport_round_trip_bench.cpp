// Command round trip on loopback: Transport_udp (writeFrame until the response is copied into its
// ring slot, through the stand-in stack and the receive thread) against a bare UDP ping-pong
// (send, blocking receive) in the same program, served by the same echo thread. Blocks of the two
// alternate so that both see the same machine. Prints the median, the 99th percentile and their
// ratios, and the round trip of commands sent after the receive thread has gone idle.
//
//   transport_round_trip_bench [ROUND_TRIPS_EACH]      (default 20000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "transport_udp/transport_udp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every XCP-on-Ethernet message with the positive response {0xFF, command PID}.
class EchoSlave {
public:
    EchoSlave() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("echo slave");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~EchoSlave() {
        stop.store(true);
        thread.join();
        ::close(fd);
    }
    uint16_t port = 0;

private:
    void run() {
        uint8_t buffer[2048];
        while (!stop.load(std::memory_order_relaxed)) {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 10) <= 0) continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size < 5) continue;
            const uint8_t reply[6] = {0x02, 0x00, buffer[2], buffer[3], 0xFF, buffer[4]};
            ::sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const std::size_t index =
        std::min(samples.size() - 1,
                 static_cast<std::size_t>(fraction * static_cast<double>(samples.size())));
    return samples[index];
}

double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long each = argc > 1 ? std::atol(argv[1]) : 20000;
    if (each < 100) {
        std::fprintf(stderr, "usage: transport_round_trip_bench [ROUND_TRIPS_EACH >= 100]\n");
        return 2;
    }
    EchoSlave slave;

    const int bare = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(slave.port);
    if (bare < 0 || ::connect(bare, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        std::perror("bare client");
        return 1;
    }

    Transport_udp& transport = Transport_udp::instance();
    transport.setup("127.0.0.1", slave.port, 0, "UDP", 1, 0);
    if (!transport.rxThreadRunning.load()) {
        std::fprintf(stderr, "the transport did not come up\n");
        return 1;
    }

    const std::vector<uint8_t> command = {0xFD};  // GET_STATUS
    uint16_t counter = 0;
    auto bareRoundTrip = [&] {
        const uint8_t message[5] = {0x01, 0x00, static_cast<uint8_t>(counter),
                                    static_cast<uint8_t>(counter >> 8), 0xFD};
        ++counter;
        uint8_t reply[64];
        ::send(bare, message, sizeof message, 0);
        return ::recv(bare, reply, sizeof reply, 0) == 6 && reply[4] == 0xFF;
    };
    auto transportRoundTrip = [&] {
        transport.writeFrame(command);
        responseFrameData* slot = nullptr;
        return transport.getReceivedResponseFromQueue(0, &slot) == 0 && slot->length == 2 &&
               slot->data[0] == 0xFF;
    };

    for (int warmUp = 0; warmUp < 1000; ++warmUp) {
        if (!bareRoundTrip() || !transportRoundTrip()) {
            std::fprintf(stderr, "a round trip failed during warm-up\n");
            return 1;
        }
    }

    std::vector<double> bareSamples;
    std::vector<double> transportSamples;
    bareSamples.reserve(static_cast<std::size_t>(each));
    transportSamples.reserve(static_cast<std::size_t>(each));
    constexpr long kBlock = 500;
    for (long done = 0; done < each; done += kBlock) {
        const long block = std::min(kBlock, each - done);
        for (long trip = 0; trip < block; ++trip) {
            const auto start = Clock::now();
            if (!bareRoundTrip()) return 1;
            bareSamples.push_back(microseconds_since(start));
        }
        for (long trip = 0; trip < block; ++trip) {
            const auto start = Clock::now();
            if (!transportRoundTrip()) {
                std::fprintf(stderr, "a transport round trip failed\n");
                return 1;
            }
            transportSamples.push_back(microseconds_since(start));
        }
    }
    // Commands at a control program's pace: the receive thread has gone idle before each one, so
    // this shows what its idle pause costs a command. The bare client sleeps as long.
    std::vector<double> idleBare;
    std::vector<double> idleTransport;
    for (int trip = 0; trip < 100; ++trip) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        auto start = Clock::now();
        if (!bareRoundTrip()) return 1;
        idleBare.push_back(microseconds_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        start = Clock::now();
        if (!transportRoundTrip()) return 1;
        idleTransport.push_back(microseconds_since(start));
    }
    transport.del_receiveThread();
    ::close(bare);

    const double bareMedian = percentile(bareSamples, 0.5);
    const double bareP99 = percentile(bareSamples, 0.99);
    const double transportMedian = percentile(transportSamples, 0.5);
    const double transportP99 = percentile(transportSamples, 0.99);
    std::printf("round trips      %ld each\n", each);
    std::printf("bare UDP         median %8.1f us   p99 %8.1f us\n", bareMedian, bareP99);
    std::printf("Transport_udp    median %8.1f us   p99 %8.1f us\n", transportMedian, transportP99);
    std::printf("ratio            median %8.2f      p99 %8.2f\n", transportMedian / bareMedian,
                transportP99 / bareP99);
    std::printf("after 15 ms idle, 100 round trips each:\n");
    std::printf("bare UDP         median %8.1f us   max %8.1f us\n", percentile(idleBare, 0.5),
                percentile(idleBare, 1.0));
    std::printf("Transport_udp    median %8.1f us   max %8.1f us\n", percentile(idleTransport, 0.5),
                percentile(idleTransport, 1.0));
    return 0;
}
