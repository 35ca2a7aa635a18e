#include "tools/ecu_sim/simulator.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tools/ecu_sim/a2l_writer.h"
#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/ecu_clock.h"
#include "tools/ecu_sim/eth_frame.h"
#include "tools/ecu_sim/event_scheduler.h"
#include "tools/ecu_sim/events.h"
#include "tools/ecu_sim/memory_image.h"
#include "tools/ecu_sim/spec_file_writer.h"
#include "tools/ecu_sim/transmitter.h"
#include "tools/ecu_sim/truth_file.h"
#include "tools/ecu_sim/udp_socket.h"
#include "tools/ecu_sim/xcp_codes.h"
#include "xcp_master/safe_output_path.h"

namespace ecusim {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The longest a pass waits for a command, so that a stop is seen within this time.
constexpr auto MAX_WAIT = std::chrono::milliseconds(10);
// Event cycles per pass before commands are looked at again.
constexpr size_t CYCLES_PER_PASS = 4096;
// Command datagrams read per pass.
constexpr size_t COMMAND_DATAGRAMS_PER_PASS = 64;
// The spec reader's limits: registered name 49 characters, A2L name and directory 255.
constexpr size_t MAX_TASK_NAME = 49;
constexpr size_t MAX_A2L_WORD = 255;

// Opened as the master opens its outputs: the simulator may write into /tmp as root too.
bool writeFile(const std::string& path, const std::string& text, std::string& error) {
    xcptask::OutputRefusal refusal;
    const int fd = xcptask::openOutputFile(path, {}, refusal);
    if (fd < 0) {
        error = refusal.after("cannot write");
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done < text.size()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

std::string validateOptions(SimulatorOptions& options) {
    const auto address = parseIpv4(options.bindAddress);
    if (!address) return "not an IPv4 address: " + options.bindAddress;
    if (!isLoopback(*address) && !options.allowNonLoopback)
        return "refusing to bind to " + options.bindAddress +
               ", which is not a loopback address (give --allow-non-loopback)";
    if (options.datagramSize < 16 || options.datagramSize > MAX_DATAGRAM_SIZE)
        return "datagram size must be 16 to " + std::to_string(MAX_DATAGRAM_SIZE);
    const size_t largestDto = std::min<size_t>(options.datagramSize - ETH_HEADER_SIZE, 0xFFFF);
    if (options.maxDto == 0) options.maxDto = static_cast<uint16_t>(largestDto);
    if (options.maxDto < 8 || options.maxDto > largestDto)
        return "max DTO must be 8 to " + std::to_string(largestDto) +
               " (the datagram size less the 4-byte message header)";
    for (double share : {options.trouble.dropShare, options.trouble.duplicateShare,
                         options.trouble.reorderShare, options.trouble.truncateShare}) {
        if (!(share >= 0 && share <= 1)) return "a trouble share must be 0 to 1";
    }
    if (!(options.durationSeconds >= 0)) return "duration must not be negative";
    if (!(options.sessionTimeoutSeconds >= 0)) return "session timeout must not be negative";
    if (!(options.takeoverSeconds >= 0)) return "takeover time must not be negative";
    if (options.benchPeriodUs == 0) return "bench period must be at least 1 us";
    if (std::string problem = checkSpecWord("task name", options.taskName, MAX_TASK_NAME);
        !problem.empty())
        return problem;
    if (!options.specFile.empty() && options.a2lFile.empty())
        return "a spec file needs an A2L file (--a2l)";
    const SlaveHabits& habits = options.habits;
    if (habits.timestampBytes != 1 && habits.timestampBytes != 2 && habits.timestampBytes != 4)
        return "timestamp size must be 1, 2 or 4 bytes";
    if (habits.timestampUnit > 9) return "timestamp unit must be 1ns to 1s";
    const ClockDrift& drift = options.clockDrift;
    if (!(drift.ppm >= -500.0 && drift.ppm <= 500.0)) return "clock drift must be -500 to 500 ppm";
    if (!(drift.wanderPpm >= 0.0 && drift.wanderPpm <= 10.0))
        return "clock wander must be 0 to 10 ppm per second";
    if (!(options.responseJitterMs >= 0.0 && options.responseJitterMs <= 10000.0))
        return "response jitter must be 0 to 10000 ms";
    if (habits.timestampTicks == 0) return "timestamp ticks must be at least 1";
    if (habits.minDaq >= MAX_DAQ_LISTS)
        return "predefined lists must be fewer than " + std::to_string(MAX_DAQ_LISTS);
    if (habits.padToFour && options.maxDto % 4 != 0)
        return "with --pad-messages the max DTO must be a multiple of 4";
    return {};
}

// Everything the service thread works with. Built by start() on the caller's thread, then
// touched only by the service thread until it is joined.
class Simulator::Service {
public:
    Service(const SimulatorOptions& options, Simulator& owner, const ServedA2l* served)
        : options_(options),
          owner_(owner),
          memory_(options.byteOrder),
          clock_(options.timestampStart, options.clockDrift),
          events_(served != nullptr && !served->events.empty()
                      ? servedEventChannels(served->events)
                      : makeEventChannels(options.benchPeriodUs * 1000, options.rate == 0,
                                          !options.eventsWithoutCycle)),
          scheduler_(periodsOf(events_), options.timestampStart),
          transmitter_(socket_, options.datagramSize, options.packMessages, options.trouble),
          commandBuffer_(MAX_DATAGRAM_SIZE),
          jitterRandom_(options.clockDrift.seed + 1) {}

    bool open(std::string& error) {
        if (!socket_.open(*parseIpv4(options_.bindAddress), options_.port, error)) return false;
        // Room for a few milliseconds of DAQ at full rate, and for bursts of commands.
        socket_.setBufferSizes(4 << 20, 1 << 20);
        if (!options_.truthFile.empty() && !truth_.open(options_.truthFile, error)) return false;
        return true;
    }

    Endpoint local() const { return socket_.local(); }

    // The served file's channels by number; a number it skips, or an event without a cycle,
    // fires every 100 ms.
    static std::vector<EventChannel> servedEventChannels(const std::vector<ServedEvent>& events) {
        uint16_t highest = 0;
        for (const ServedEvent& e : events) highest = std::max(highest, e.channel);
        std::vector<EventChannel> channels;
        for (uint32_t n = 0; n <= highest && n < 256; ++n) {
            const auto number = static_cast<uint16_t>(n);
            channels.push_back({number, "event_" + std::to_string(n), "ev" + std::to_string(n),
                                100'000'000, true, 0});
        }
        for (const ServedEvent& e : events) {
            if (e.channel >= channels.size()) continue;
            EventChannel& c = channels[e.channel];
            c.name = e.name;
            c.shortName = e.shortName;
            if (e.periodNs > 0) c.periodNs = e.periodNs;
        }
        return channels;
    }

    void serve(ServedA2l&& served) { memory_.serve(std::move(served.cells)); }

    void createSlave(const std::string& a2lPath, std::string servedText) {
        SlaveConfig config;
        config.a2lText = std::move(servedText);
        config.byteOrder = options_.byteOrder;
        config.maxDto = options_.maxDto;
        config.events = events_;
        if (!a2lPath.empty()) {
            config.a2lName = std::filesystem::path(a2lPath).stem().string();
            config.a2lPath = a2lPath;
        }
        config.failCommand = options_.failCommand;
        config.failError = options_.failError;
        config.failTimes = options_.failTimes;
        config.habits = options_.habits;
        config.specBenchList = options_.specBenchList;
        transmitter_.setPadToFour(options_.habits.padToFour);
        slave_ = std::make_unique<XcpSlave>(std::move(config), memory_, clock_);
        memory_.refreshSignals(clock_.now());
    }

    const std::vector<EventChannel>& events() const { return events_; }

    void run(const std::atomic<bool>& stopRequested) {
        started_ = Steady::now();
        const auto end = started_ + std::chrono::duration_cast<nanoseconds>(
                                        std::chrono::duration<double>(options_.durationSeconds));
        auto lastPass = started_;
        while (!stopRequested.load(std::memory_order_acquire)) {
            const auto now = Steady::now();
            if (options_.durationSeconds > 0 && now >= end) break;
            if (slave_->daq().anyRunning()) daqTime_ += now - lastPass;
            lastPass = now;

            receiveCommands(now);
            handleDueCommands(now);
            sendDueResponses(now);
            endSilentSession(now);
            const bool busy = runDueCycles();
            flushDaq(now);
            publish();
            if (!busy) wait(options_.durationSeconds > 0 ? std::optional(end) : std::nullopt);
        }
        // Whatever is still pending goes out, then the final figures.
        for (const auto& pending : pendingResponses_)
            transmitter_.sendResponse(pending.packet, pending.to);
        pendingResponses_.clear();
        transmitter_.flush();
        transmitter_.releaseHeld();
        truth_.close();
        publish();
    }

private:
    // A command waiting out the first part of its jitter before it is handled.
    struct PendingCommand {
        Steady::time_point due;
        Endpoint from;
        std::vector<uint8_t> packet;
        nanoseconds afterHandling;  // the rest of its jitter, added to the response's delay
    };

    struct PendingResponse {
        Steady::time_point due;
        Endpoint to;
        std::vector<uint8_t> packet;
    };

    static std::vector<uint64_t> periodsOf(const std::vector<EventChannel>& events) {
        std::vector<uint64_t> periods;
        for (const EventChannel& channel : events) periods.push_back(channel.periodNs);
        return periods;
    }

    void receiveCommands(Steady::time_point now) {
        for (size_t i = 0; i < COMMAND_DATAGRAMS_PER_PASS; ++i) {
            Endpoint from;
            const auto length = socket_.receive(commandBuffer_, from);
            if (!length) return;
            const bool whole = forEachMessage(
                std::span<const uint8_t>(commandBuffer_.data(), *length),
                [&](const EthMessage& message) { takeCommand(message.packet, from, now); });
            if (!whole) ++badDatagrams_;
        }
    }

    // With --response-jitter-ms a command waits a random part of its jitter before it is
    // handled and the rest after; commands keep their order.
    void takeCommand(std::span<const uint8_t> packet, const Endpoint& from,
                     Steady::time_point now) {
        if (options_.responseJitterMs <= 0.0) {
            handleCommand(packet, from, now, nanoseconds(0));
            return;
        }
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double jitterNs = unit(jitterRandom_) * options_.responseJitterMs * 1e6;
        const double beforeNs = unit(jitterRandom_) * jitterNs;
        Steady::time_point due = now + nanoseconds(static_cast<int64_t>(beforeNs));
        if (!pendingCommands_.empty()) due = std::max(due, pendingCommands_.back().due);
        pendingCommands_.push_back({due, from, std::vector<uint8_t>(packet.begin(), packet.end()),
                                    nanoseconds(static_cast<int64_t>(jitterNs - beforeNs))});
    }

    void handleDueCommands(Steady::time_point now) {
        while (!pendingCommands_.empty() && pendingCommands_.front().due <= now) {
            const PendingCommand command = std::move(pendingCommands_.front());
            pendingCommands_.pop_front();
            handleCommand(command.packet, command.from, now, command.afterHandling);
        }
    }

    void handleCommand(std::span<const uint8_t> packet, const Endpoint& from,
                       Steady::time_point now, nanoseconds extraDelay) {
        ++commands_;
        const uint64_t generation = slave_->daq().runGeneration();
        giveWayToNewMaster(packet, from, now);
        const bool wasRunning = slave_->daq().anyRunning();
        auto response = slave_->handle(packet, from);
        if (slave_->master() == from) lastMasterCommand_ = now;
        if (slave_->daq().runGeneration() != generation) {
            // A start from idle restarted the clock: the first cycles fall on its start value,
            // not on the grid point after the few nanoseconds that have passed since.
            const bool restarted =
                !wasRunning && slave_->daq().anyRunning() && !options_.habits.freeRunningClock;
            syncEvents(restarted ? clock_.start() : clock_.now());
            // A slave that holds its DAQ messages holds them from the start of DAQ: its first
            // datagram carries the samples of the whole first hold.
            if (!wasRunning && slave_->daq().anyRunning()) lastFlush_ = now;
        }
        transmitter_.setDestination(slave_->master());
        if (!response) {
            ++ignored_;
            return;
        }
        if (!response->empty() && (*response)[0] == xcp::PID_ERR) ++errorResponses_;
        if (options_.responseDelayMs == 0 && extraDelay.count() == 0) {
            transmitter_.sendResponse(*response, from);
        } else {
            Steady::time_point due =
                now + std::chrono::milliseconds(options_.responseDelayMs) + extraDelay;
            if (!pendingResponses_.empty()) due = std::max(due, pendingResponses_.back().due);
            pendingResponses_.push_back({due, from, std::move(*response)});
        }
    }

    void sendDueResponses(Steady::time_point now) {
        while (!pendingResponses_.empty() && pendingResponses_.front().due <= now) {
            transmitter_.sendResponse(pendingResponses_.front().packet,
                                      pendingResponses_.front().to);
            pendingResponses_.pop_front();
        }
    }

    // A master that went away without DISCONNECT (killed, its terminal closed) would otherwise
    // lock every later master out until the simulator restarts.
    void giveWayToNewMaster(std::span<const uint8_t> packet, const Endpoint& from,
                            Steady::time_point now) {
        if (options_.takeoverSeconds <= 0 || packet.empty() || packet[0] != xcp::CC_CONNECT ||
            !slave_->connected() || slave_->master() == from)
            return;
        if (now - lastMasterCommand_ < std::chrono::duration<double>(options_.takeoverSeconds))
            return;
        slave_->endSession();
        syncEvents(clock_.now());
        transmitter_.setDestination(std::nullopt);
        ++takeovers_;
    }

    void endSilentSession(Steady::time_point now) {
        if (options_.sessionTimeoutSeconds <= 0 || !slave_->connected()) return;
        if (now - lastMasterCommand_ <
            std::chrono::duration<double>(options_.sessionTimeoutSeconds))
            return;
        slave_->endSession();
        syncEvents(clock_.now());
        transmitter_.setDestination(std::nullopt);
    }

    // DAQ datagrams leave at the end of each pass, or, when the slave holds them, once the hold
    // time has passed since the last send (a full batch leaves at once in any case).
    void flushDaq(Steady::time_point now) {
        const auto hold = std::chrono::milliseconds(options_.habits.holdMs);
        if (hold.count() > 0 && now - lastFlush_ < hold) return;
        transmitter_.flush();
        lastFlush_ = now;
    }

    // Brings the scheduler in line with the running lists: which channels fire, and in rate
    // mode the bench channel's period.
    void syncEvents(uint64_t now) {
        std::vector<bool> active(events_.size(), false);
        uint64_t benchOdts = 0;
        for (const DaqList& list : slave_->daq().lists()) {
            if (!list.running || list.eventChannel >= events_.size()) continue;
            active[list.eventChannel] = true;
            if (list.eventChannel == EVENT_BENCH) benchOdts += list.odts.size();
        }
        if (options_.rate > 0 && benchOdts > 0) {
            const uint64_t period = (1'000'000'000 * benchOdts + options_.rate / 2) / options_.rate;
            if (period != scheduler_.period(EVENT_BENCH))
                scheduler_.setPeriod(EVENT_BENCH, period, now);
        }
        for (size_t channel = 0; channel < events_.size(); ++channel) {
            scheduler_.setActive(static_cast<uint16_t>(channel), active[channel], now);
        }
    }

    // Returns true when it stopped at its budget with cycles still due.
    bool runDueCycles() {
        const uint64_t now = clock_.now();
        for (size_t i = 0; i < CYCLES_PER_PASS; ++i) {
            const auto cycle = scheduler_.takeDue(now);
            if (!cycle) return false;
            ++eventCycles_;
            const size_t packets = sampleEventCycle(cycle->channel, cycle->t, slave_->daq(),
                                                    memory_, transmitter_, listCounters_);
            if (packets > 0 && truth_.isOpen()) truth_.add(cycle->t, clock_.hostTimeOf(cycle->t));
        }
        return true;
    }

    void wait(std::optional<Steady::time_point> end) {
        nanoseconds timeout = MAX_WAIT;
        if (const auto due = scheduler_.nextDue()) {
            const uint64_t now = clock_.now();
            timeout = std::min(timeout, nanoseconds(*due > now ? *due - now : 0));
        }
        const auto steadyNow = Steady::now();
        if (!pendingResponses_.empty())
            timeout = std::min(timeout, std::chrono::duration_cast<nanoseconds>(
                                            pendingResponses_.front().due - steadyNow));
        if (!pendingCommands_.empty())
            timeout = std::min(timeout, std::chrono::duration_cast<nanoseconds>(
                                            pendingCommands_.front().due - steadyNow));
        if (end)
            timeout = std::min(timeout, std::chrono::duration_cast<nanoseconds>(*end - steadyNow));
        if (options_.habits.holdMs > 0) {
            const auto flushDue = lastFlush_ + std::chrono::milliseconds(options_.habits.holdMs);
            timeout = std::min(timeout, std::chrono::duration_cast<nanoseconds>(
                                            flushDue > steadyNow ? flushDue - steadyNow
                                                                 : Steady::duration::zero()));
        }
        if (timeout.count() > 0) socket_.waitReadable(timeout);
    }

    void publish() {
        Summary summary;
        summary.seconds = std::chrono::duration<double>(Steady::now() - started_).count();
        summary.daqSeconds = std::chrono::duration<double>(daqTime_).count();
        summary.sent = transmitter_.counters();
        summary.commands = commands_;
        summary.errorResponses = errorResponses_;
        summary.refusedCommands = slave_->refusedCommands();
        summary.takeovers = takeovers_;
        summary.ignoredCommands = ignored_;
        summary.badDatagrams = badDatagrams_;
        summary.skippedCycles = scheduler_.skippedCycles();
        summary.eventCycles = eventCycles_;
        summary.lists = listCounters_;
        std::lock_guard lock(owner_.summaryMutex_);
        owner_.summary_ = summary;
    }

    const SimulatorOptions& options_;
    Simulator& owner_;
    UdpSocket socket_;
    MemoryImage memory_;
    EcuClock clock_;
    std::vector<EventChannel> events_;
    EventScheduler scheduler_;
    Transmitter transmitter_;
    std::unique_ptr<XcpSlave> slave_;
    std::vector<uint8_t> commandBuffer_;
    std::deque<PendingResponse> pendingResponses_;
    std::deque<PendingCommand> pendingCommands_;
    std::mt19937_64 jitterRandom_;
    TruthFile truth_;
    std::array<ListCounters, MAX_DAQ_LISTS> listCounters_{};
    Steady::time_point started_ = Steady::now();
    Steady::time_point lastMasterCommand_ = Steady::now();
    Steady::time_point lastFlush_ = Steady::now();
    Steady::duration daqTime_{};
    uint64_t commands_ = 0;
    uint64_t errorResponses_ = 0;
    uint64_t ignored_ = 0;
    uint64_t badDatagrams_ = 0;
    uint64_t eventCycles_ = 0;
    uint64_t takeovers_ = 0;
};

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start(std::string& error) {
    if (service_) {
        error = "already started";
        return false;
    }
    if (error = validateOptions(options_); !error.empty()) return false;
    std::optional<ServedA2l> served;
    if (!options_.serveA2lFile.empty()) {
        served.emplace();
        if (!readServedA2l(options_.serveA2lFile, *served, error)) return false;
        servedNotes_ = served->notes;
    }
    auto service = std::make_unique<Service>(options_, *this, served ? &*served : nullptr);
    if (!service->open(error)) return false;
    local_ = service->local();

    // The server address that the files name: the bound one, or loopback for "any".
    const std::string serverAddress =
        local_.address == 0 ? "127.0.0.1" : formatIpv4(local_.address);
    std::string a2lPath;
    if (!options_.a2lFile.empty() || !options_.serveA2lFile.empty()) {
        std::error_code ignored;
        a2lPath =
            std::filesystem::absolute(
                options_.serveA2lFile.empty() ? options_.a2lFile : options_.serveA2lFile, ignored)
                .lexically_normal()
                .string();
    }
    // Everything is checked before the first file is written.
    SpecParams spec;
    if (!options_.specFile.empty()) {
        const std::filesystem::path path(a2lPath);
        spec.taskName = options_.taskName;
        spec.serverAddress = serverAddress;
        spec.port = local_.port;
        spec.a2lFileName = path.filename().string();
        spec.a2lDirectory = path.parent_path().string() + "/";
        spec.lists = defaultSpecLists(options_.specBenchList);
        for (const auto& [what, word] : {std::pair{"A2L file name", spec.a2lFileName},
                                         std::pair{"A2L directory", spec.a2lDirectory}}) {
            if (error = checkSpecWord(what, word, MAX_A2L_WORD); !error.empty()) return false;
        }
    }
    std::string a2lServed;
    if (served) {
        a2lServed = std::move(served->text);
        service->serve(std::move(*served));
    } else {
        A2lParams a2l;
        a2l.byteOrder = options_.byteOrder;
        a2l.maxDto = options_.maxDto;
        a2l.events = service->events();
        a2l.address = serverAddress;
        a2l.port = local_.port;
        a2l.habits = options_.habits;
        a2l.specBenchList = options_.specBenchList;
        a2l.shapes = options_.a2lShapes;
        a2lServed = a2lText(a2l);
        if (!options_.a2lFile.empty() && !writeFile(options_.a2lFile, a2lServed, error))
            return false;
    }
    if (!options_.specFile.empty() && !writeFile(options_.specFile, specText(spec), error))
        return false;
    service->createSlave(a2lPath, std::move(a2lServed));
    service_ = std::move(service);
    stopRequested_.store(false, std::memory_order_release);
    finished_.store(false, std::memory_order_release);
    thread_ = std::thread([this] {
        service_->run(stopRequested_);
        finished_.store(true, std::memory_order_release);
    });
    return true;
}

void Simulator::stop() {
    stopRequested_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

Summary Simulator::summary() const {
    std::lock_guard lock(summaryMutex_);
    return summary_;
}

}  // namespace ecusim
