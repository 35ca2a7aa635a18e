// The whole measurement at speed: ecu_sim in rate mode against xcp_task, both as processes on
// loopback. One DAQ list on event_bench carries 8 signals (25 bytes of values, one ODT), so each
// DAQ message brings 8 values.
//
//   end_to_end_bench [--mdf | --rewrite | --motorola] [seconds] [rate ...]
//
// For every rate (DAQ messages per second asked of the simulator) it prints what xcp_task
// decoded per second, what it lost by the CTR sequence, and its CPU time per million values.
// With --mdf every rate runs twice, without and with xcp_task --mdf, and the second line gives
// the CPU time per million values as a ratio to the first's. With --rewrite the second run's
// simulator identifies its DAQ lists by an aligned WORD, as many slaves do, so that xcp_task
// rewrites every DAQ message into the decoder's layout; the first run needs no rewrite. With
// --motorola the second run's simulator is a Motorola ECU, whose timestamps (most significant
// byte first) have xcp_task rewrite every DAQ message too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/task_program/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Subprocess;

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
    double messagesPerSecond = 0;
    double valuesPerSecond = 0;
    double lost = 0;
    double cpuSeconds = 0;
    double values = 0;
    double measured = 0;
};

// `slaveArgs`: the simulator's options that make the slave's layout differ from the decoder's.
Result runAt(uint64_t rate, double seconds, const fs::path& dir, int index, bool mdf,
             const std::vector<std::string>& slaveArgs) {
    Result result;
    const fs::path a2l = dir / "ecu.a2l";
    const fs::path spec = dir / "ecu.spc";
    const fs::path benchSpec = dir / "bench.spc";
    fs::remove(spec);
    std::vector<std::string> simArgs = {ECU_SIM_PATH,         "--port",     "0",           "--a2l",
                                        a2l.string(),         "--spec",     spec.string(), "--rate",
                                        std::to_string(rate), "--duration", "120"};
    simArgs.insert(simArgs.end(), slaveArgs.begin(), slaveArgs.end());
    Subprocess sim(simArgs, (dir / "sim.out").string(), (dir / "sim.err").string());
    for (int i = 0; i < 2000 && sim.out().find("listening on") == std::string::npos; ++i) {
        if (sim.wait(std::chrono::milliseconds(5))) break;
    }
    if (sim.out().find("listening on") == std::string::npos) {
        std::fprintf(stderr, "ecu_sim did not start: %s\n", sim.err().c_str());
        return result;
    }
    writeBenchSpec(spec, benchSpec);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    std::vector<std::string> args = {
        XCP_TASK_PATH, benchSpec.string(),
        "--duration",  duration,
        "--display",   "none",
        "--task-name", "bench" + std::to_string(getpid()) + "_" + std::to_string(index)};
    if (mdf) {
        args.push_back("--mdf");
        args.push_back((dir / "bench.mf4").string());
    }
    Subprocess task(args, (dir / "task.out").string(), (dir / "task.err").string());
    const auto code =
        task.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 60000));
    sim.signal(SIGTERM);
    sim.wait(std::chrono::milliseconds(20000));
    if (code != 0) {
        std::fprintf(stderr, "xcp_task ended with %d: %s\n", code.value_or(-1), task.err().c_str());
        return result;
    }
    const std::string out = task.out();
    result.ok = true;
    result.measured = figure(out, "measured");
    result.values = figure(out, "values");
    result.messagesPerSecond = figure(out, "frames") / result.measured;
    result.valuesPerSecond = result.values / result.measured;
    result.lost = figure(out, "DAQ messages lost");
    result.cpuSeconds = task.cpuSeconds();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool compareMdf = argc > 1 && std::string(argv[1]) == "--mdf";
    const bool compareWord = argc > 1 && std::string(argv[1]) == "--rewrite";
    const bool compareMotorola = argc > 1 && std::string(argv[1]) == "--motorola";
    const bool compareRewrite = compareWord || compareMotorola;
    if (compareMdf || compareRewrite) ++first;
    const char* variant = compareWord ? "rewrite" : compareMotorola ? "motorola" : "mdf";
    const std::vector<std::string> slaveArgs =
        compareWord       ? std::vector<std::string>{"--id-field", "word-aligned"}
        : compareMotorola ? std::vector<std::string>{"--byte-order", "motorola"}
                          : std::vector<std::string>{};
    const double seconds = argc > first ? std::strtod(argv[first], nullptr) : 5.0;
    std::vector<uint64_t> rates;
    for (int i = first + 1; i < argc; ++i) rates.push_back(std::strtoull(argv[i], nullptr, 10));
    if (rates.empty()) rates = {100000, 200000, 300000, 400000, 500000};

    const fs::path dir =
        fs::temp_directory_path() / ("end_to_end_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf(
        "ecu_sim --rate against xcp_task, one list of 8 values per DAQ message, %.1f s each\n",
        seconds);
    std::printf("%10s %8s %14s %14s %10s %10s %16s\n", "rate", variant, "DAQ msgs/s", "values/s",
                "lost", "CPU s", "CPU s / M values");
    uint64_t bestLossless = 0;
    int index = 0;
    for (uint64_t rate : rates) {
        double baseline = 0;
        const bool compare = compareMdf || compareRewrite;
        for (bool on : compare ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
            const Result r = runAt(rate, seconds, dir, index++, compareMdf && on,
                                   on ? slaveArgs : std::vector<std::string>{});
            if (!r.ok) {
                std::printf("%10llu %8s failed\n", static_cast<unsigned long long>(rate),
                            on ? "on" : "off");
                continue;
            }
            const double perMillion = r.values > 0 ? r.cpuSeconds / (r.values / 1e6) : 0.0;
            std::printf("%10llu %8s %14.0f %14.0f %10.0f %10.2f %16.3f",
                        static_cast<unsigned long long>(rate), on ? "on" : "off",
                        r.messagesPerSecond, r.valuesPerSecond, r.lost, r.cpuSeconds, perMillion);
            if (!on) baseline = perMillion;
            if (on && baseline > 0) std::printf("  (%.2f x without)", perMillion / baseline);
            std::printf("\n");
            std::fflush(stdout);
            if (!on && r.lost == 0 && r.messagesPerSecond > static_cast<double>(bestLossless)) {
                bestLossless = static_cast<uint64_t>(r.messagesPerSecond);
            }
        }
    }
    std::printf("highest rate without loss: %llu DAQ messages per second (goal: 300000)\n",
                static_cast<unsigned long long>(bestLossless));
    fs::remove_all(dir);
    return 0;
}
