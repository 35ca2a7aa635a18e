// The whole measurement at speed: ecu_sim in rate mode against xcp_task, both as processes on
// loopback, and against the receive floor. One DAQ list on event_bench carries 8 signals (25 bytes
// of values, one ODT), so each DAQ message brings 8 values.
//
//   end_to_end_bench [-n RUNS] [--mdf | --mdf-compress | --rewrite | --motorola | --web | --mqtt |
//                     --mqtt-every]
//                    [seconds] [rate ...]
//
// For every rate (DAQ messages per second asked of the simulator) and run it starts a simulator
// for xcp_task and then a fresh one for receive_floor (a bare recvmmsg receiver with the reference
// decoder R), and prints what the simulator sent, what xcp_task decoded per second, what it lost
// by the CTR sequence, its CPU time per value (the whole process), the floor's CPU time per value,
// their ratio and xcp_task's largest resident set. With several runs it ends with the minimum,
// median and maximum of the ratio and of the resident set per rate. With --mdf every run also
// measures xcp_task --mdf, and with --rewrite xcp_task against a simulator that identifies its
// DAQ lists by an aligned WORD, as many slaves do, so that xcp_task rewrites every DAQ message
// into the decoder's layout, and with --motorola against a Motorola ECU, whose timestamps (most
// significant byte first) have xcp_task rewrite every DAQ message too; that line gives its CPU
// time per value as a ratio to the run's line without. With --web every run also measures
// xcp_task --web with a page's stream read from it throughout, as a browser reads it (one column
// per 8 ms of a 10 s window). With --mqtt every run also measures xcp_task --mqtt
// --mqtt-decimate against a mosquitto broker that the benchmark starts on loopback (--mqtt-every:
// every value published), and prints the values the publisher had to drop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using test_support::Subprocess;

double figure(const std::string& out, const std::string& label) {
    const std::string key = "\n  " + label + ": ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stod(out.substr(at + key.size()));
}

// The simulator's spec file with its lists replaced by one list of 8 signals on event_bench.
void writeBenchSpec(const fs::path& from, const fs::path& to) {
    const std::string text = Subprocess::read(from.string());
    const size_t lists = text.find("@LIST1");
    std::ofstream out(to);
    out << text.substr(0, lists);
    out << "@LIST1\nbench DAQ event_bench\n";
    for (const char* signal : {"counter_u8", "counter_u16", "counter_u32", "counter_u64", "ramp",
                               "temperature", "pressure", "sine_f32"}) {
        out << signal << " x -\n";
    }
    out << "$\n";
}

struct Result {
    bool ok = false;
    double simMessagesPerSecond = 0;
    double messagesPerSecond = 0;
    double valuesPerSecond = 0;
    double lost = 0;
    double nsPerValue = 0;
    double floorNsPerValue = 0;
    double floorLost = 0;
    double maxRssMegabytes = 0;
    double mqttDropped = 0;
};

int freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A simulator in rate mode that has said on which port it listens.
class RateSimulator {
public:
    RateSimulator(uint64_t rate, const fs::path& dir, const std::string& tag,
                  const std::vector<std::string>& slaveArgs = {})
        : process_(arguments(rate, dir, slaveArgs), (dir / (tag + "_sim.out")).string(),
                   (dir / (tag + "_sim.err")).string()) {
        std::string failure;
        port_ = test_support::waitForListeningPort(process_, std::chrono::seconds(10), failure);
    }
    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    std::string err() const { return process_.err(); }
    // Stops it and returns the DAQ messages per second of DAQ that it reports.
    double stop() {
        process_.signal(SIGTERM);
        process_.wait(std::chrono::milliseconds(20000));
        const std::string out = process_.out();
        const size_t at = out.find("DAQ messages: ");
        const size_t open = at == std::string::npos ? at : out.find('(', at);
        return open == std::string::npos ? -1 : std::atof(out.c_str() + open + 1);
    }

private:
    static std::vector<std::string> arguments(uint64_t rate, const fs::path& dir,
                                              const std::vector<std::string>& slaveArgs) {
        std::vector<std::string> args = {ECU_SIM_PATH,
                                         "--port",
                                         "0",
                                         "--a2l",
                                         (dir / "ecu.a2l").string(),
                                         "--spec",
                                         (dir / "ecu.spc").string(),
                                         "--rate",
                                         std::to_string(rate),
                                         "--duration",
                                         "120"};
        args.insert(args.end(), slaveArgs.begin(), slaveArgs.end());
        return args;
    }

    Subprocess process_;
    int port_ = 0;
};

// Reads the live view's stream on 127.0.0.1:port until the server ends it; the bytes read.
uint64_t readLiveStream(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint64_t bytes = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        const std::string request =
            "GET /stream?col_ms=8&window_s=10 HTTP/1.1\r\nHost: bench\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
            char buf[65536];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
                bytes += static_cast<uint64_t>(n);
            }
        }
    }
    close(fd);
    return bytes;
}

// `slaveArgs`: the simulator's options that make the slave's layout differ from the decoder's.
Result runAt(uint64_t rate, double seconds, const fs::path& dir, int index, bool mdf, bool web,
             const std::vector<std::string>& slaveArgs,
             const std::vector<std::string>& taskArgs = {}) {
    Result result;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    {
        fs::remove(dir / "ecu.spc");
        RateSimulator sim(rate, dir, "task", slaveArgs);
        if (!sim.listening()) {
            std::fprintf(stderr, "ecu_sim did not start: %s\n", sim.err().c_str());
            return result;
        }
        const fs::path benchSpec = dir / "bench.spc";
        writeBenchSpec(dir / "ecu.spc", benchSpec);
        std::vector<std::string> args = {
            XCP_TASK_PATH, benchSpec.string(),
            "--duration",  duration,
            "--display",   "none",
            "--task-name", "bench" + std::to_string(getpid()) + "_" + std::to_string(index)};
        if (mdf) {
            args.push_back("--mdf");
            args.push_back((dir / "bench.mf4").string());
        }
        if (web) {
            args.push_back("--web");
            args.push_back("127.0.0.1:0");
        }
        args.insert(args.end(), taskArgs.begin(), taskArgs.end());
        Subprocess task(args, (dir / "task.out").string(), (dir / "task.err").string());
        std::thread page;
        uint64_t streamBytes = 0;
        if (web) {
            const std::string key = "live view is at http://127.0.0.1:";
            for (int i = 0; i < 4000 && task.err().find(key) == std::string::npos; ++i) {
                if (task.wait(std::chrono::milliseconds(5))) break;
            }
            const std::string err = task.err();
            const size_t at = err.find(key);
            if (at != std::string::npos) {
                const int port = std::stoi(err.substr(at + key.size()));
                page = std::thread([port, &streamBytes] { streamBytes = readLiveStream(port); });
            }
        }
        const auto code =
            task.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 60000));
        if (page.joinable()) page.join();
        if (web && streamBytes == 0) std::fprintf(stderr, "the live view's stream gave nothing\n");
        result.simMessagesPerSecond = sim.stop();
        if (code != 0) {
            std::fprintf(stderr, "xcp_task ended with %d: %s\n", code.value_or(-1),
                         task.err().c_str());
            return result;
        }
        const std::string out = task.out();
        const double measured = figure(out, "measured");
        const double values = figure(out, "values");
        result.messagesPerSecond = figure(out, "frames") / measured;
        result.valuesPerSecond = values / measured;
        result.lost = figure(out, "DAQ messages lost");
        result.nsPerValue = values > 0 ? task.cpuSeconds() * 1e9 / values : 0.0;
        result.maxRssMegabytes = static_cast<double>(task.maxRssKilobytes()) / 1024.0;
        result.mqttDropped = figure(out, "MQTT values dropped");
    }
    if (mdf || web || !slaveArgs.empty() || !taskArgs.empty()) {
        result.ok = true;
        return result;
    }
    {
        RateSimulator sim(rate, dir, "floor");
        if (!sim.listening()) {
            std::fprintf(stderr, "ecu_sim did not start: %s\n", sim.err().c_str());
            return result;
        }
        Subprocess floor({RECEIVE_FLOOR_PATH, std::to_string(sim.port()), duration},
                         (dir / "floor.out").string(), (dir / "floor.err").string());
        const auto code =
            floor.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 60000));
        sim.stop();
        if (code != 0) {
            std::fprintf(stderr, "receive_floor ended with %d: %s\n", code.value_or(-1),
                         floor.err().c_str());
            return result;
        }
        result.floorNsPerValue = figure(floor.out(), "CPU ns per value");
        result.floorLost = figure(floor.out(), "DAQ messages lost");
    }
    result.ok = true;
    return result;
}

struct Spread {
    double min, median, max;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    bool compareMdf = false;
    bool compareRewrite = false;
    bool compareMotorola = false;
    bool compareWeb = false;
    bool compareMqtt = false;
    bool mdfCompress = false;
    bool mqttEvery = false;
    int first = 1;
    for (;;) {
        if (argc > first + 1 && std::strcmp(argv[first], "-n") == 0) {
            runs = std::max(1, std::atoi(argv[first + 1]));
            first += 2;
        } else if (argc > first && (std::strcmp(argv[first], "--mdf") == 0 ||
                                    std::strcmp(argv[first], "--mdf-compress") == 0)) {
            compareMdf = true;
            mdfCompress = std::strcmp(argv[first], "--mdf-compress") == 0;
            ++first;
        } else if (argc > first && std::strcmp(argv[first], "--rewrite") == 0) {
            compareRewrite = true;
            ++first;
        } else if (argc > first && std::strcmp(argv[first], "--motorola") == 0) {
            compareMotorola = true;
            ++first;
        } else if (argc > first && std::strcmp(argv[first], "--web") == 0) {
            compareWeb = true;
            ++first;
        } else if (argc > first && (std::strcmp(argv[first], "--mqtt") == 0 ||
                                    std::strcmp(argv[first], "--mqtt-every") == 0)) {
            compareMqtt = true;
            mqttEvery = std::strcmp(argv[first], "--mqtt-every") == 0;
            ++first;
        } else {
            break;
        }
    }
    const double seconds = argc > first ? std::strtod(argv[first], nullptr) : 5.0;
    std::vector<uint64_t> rates;
    for (int i = first + 1; i < argc; ++i) rates.push_back(std::strtoull(argv[i], nullptr, 10));
    if (rates.empty()) rates = {1000000, 2000000};

    const fs::path dir =
        fs::temp_directory_path() / ("end_to_end_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf(
        "ecu_sim --rate against xcp_task and against the receive floor (recvmmsg + R), one list of "
        "8 values per DAQ message, %.1f s each\n",
        seconds);
    const char* variant = compareRewrite    ? "rewr"
                          : compareMotorola ? "moto"
                          : compareWeb      ? "web"
                          : compareMqtt     ? "mqtt"
                                            : "mdf";
    // The broker for --mqtt, on a free port, for the whole benchmark.
    std::unique_ptr<Subprocess> broker;
    std::vector<std::string> taskArgs;
    if (mdfCompress) taskArgs.emplace_back("--mdf-compress");
    if (compareMqtt) {
        const int port = freeTcpPort();
        {
            std::ofstream(dir / "mosquitto.conf")
                << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        }
        broker = std::make_unique<Subprocess>(
            std::vector<std::string>{MOSQUITTO_PATH, "-c", (dir / "mosquitto.conf").string()},
            (dir / "mosquitto.out").string(), (dir / "mosquitto.err").string());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        taskArgs = {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port)};
        if (!mqttEvery) taskArgs.emplace_back("--mqtt-decimate");
    }
    const std::vector<std::string> slaveArgs =
        compareRewrite    ? std::vector<std::string>{"--id-field", "word-aligned"}
        : compareMotorola ? std::vector<std::string>{"--byte-order", "motorola"}
                          : std::vector<std::string>{};
    std::printf("%9s %3s %4s %11s %11s %12s %8s %8s %8s %7s %8s\n", "rate", "run", variant,
                "sim msgs/s", "task msgs/s", "values/s", "lost", "ns/value", "floor ns", "ratio",
                "RSS MB");
    uint64_t bestLossless = 0;
    std::map<uint64_t, std::vector<double>> ratios;
    std::map<uint64_t, std::vector<double>> rss;
    std::map<uint64_t, std::vector<double>> withAgainstWithout;  // the "x without" of each run
    int index = 0;
    for (uint64_t rate : rates) {
        for (int run = 0; run < runs; ++run) {
            const Result r = runAt(rate, seconds, dir, index++, false, false, {});
            if (!r.ok) {
                std::printf("%9llu %3d  off failed\n", static_cast<unsigned long long>(rate),
                            run + 1);
                continue;
            }
            const double ratio = r.floorNsPerValue > 0 ? r.nsPerValue / r.floorNsPerValue : 0.0;
            std::printf("%9llu %3d  off %11.0f %11.0f %12.0f %8.0f %8.1f %8.1f %7.2f %8.1f\n",
                        static_cast<unsigned long long>(rate), run + 1, r.simMessagesPerSecond,
                        r.messagesPerSecond, r.valuesPerSecond, r.lost, r.nsPerValue,
                        r.floorNsPerValue, ratio, r.maxRssMegabytes);
            std::fflush(stdout);
            if (compareMdf || compareWeb || compareMqtt || !slaveArgs.empty()) {
                const Result m =
                    runAt(rate, seconds, dir, index++, compareMdf, compareWeb, slaveArgs, taskArgs);
                if (m.ok) {
                    std::printf(
                        "%9llu %3d   on %11.0f %11.0f %12.0f %8.0f %8.1f %8s %7s %8.1f"
                        "  (%.2f x without)\n",
                        static_cast<unsigned long long>(rate), run + 1, m.simMessagesPerSecond,
                        m.messagesPerSecond, m.valuesPerSecond, m.lost, m.nsPerValue, "", "",
                        m.maxRssMegabytes, r.nsPerValue > 0 ? m.nsPerValue / r.nsPerValue : 0.0);
                    if (r.nsPerValue > 0)
                        withAgainstWithout[rate].push_back(m.nsPerValue / r.nsPerValue);
                    if (compareMqtt) {
                        std::printf("%9llu %3d       MQTT values dropped: %.0f\n",
                                    static_cast<unsigned long long>(rate), run + 1, m.mqttDropped);
                    }
                } else {
                    std::printf("%9llu %3d   on failed\n", static_cast<unsigned long long>(rate),
                                run + 1);
                }
                std::fflush(stdout);
            }
            ratios[rate].push_back(ratio);
            rss[rate].push_back(r.maxRssMegabytes);
            if (r.lost == 0 && r.messagesPerSecond > static_cast<double>(bestLossless)) {
                bestLossless = static_cast<uint64_t>(r.messagesPerSecond);
            }
        }
    }
    for (const auto& [rate, values] : ratios) {
        const Spread ratio = spreadOf(values);
        const Spread memory = spreadOf(rss[rate]);
        std::printf(
            "rate %llu, %zu run(s): CPU per value / floor min %.2f median %.2f max %.2f; "
            "RSS MB min %.1f median %.1f max %.1f\n",
            static_cast<unsigned long long>(rate), values.size(), ratio.min, ratio.median,
            ratio.max, memory.min, memory.median, memory.max);
    }
    for (const auto& [rate, values] : withAgainstWithout) {
        const Spread ratio = spreadOf(values);
        std::printf(
            "rate %llu, %zu run(s): CPU per value with %s against without: min %.2f median "
            "%.2f max %.2f\n",
            static_cast<unsigned long long>(rate), values.size(), variant, ratio.min, ratio.median,
            ratio.max);
    }
    std::printf("highest rate without loss: %llu DAQ messages per second\n",
                static_cast<unsigned long long>(bestLossless));
    fs::remove_all(dir);
    return 0;
}
