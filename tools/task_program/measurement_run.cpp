#include "tools/task_program/measurement_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tools/outputs/live_display.h"
#include "tools/outputs/mdf_description_text.h"
#include "tools/outputs/mdf_recording.h"
#include "tools/outputs/mqtt_publisher.h"
#include "tools/outputs/run_picture.h"
#include "tools/outputs/value_recorder.h"
#include "tools/outputs/web_publisher.h"
#include "tools/sparkplug/sparkplug_topic.h"
#include "tools/task_program/input_files.h"
#include "tools/task_program/plan_check.h"
#include "tools/task_program/run_error.h"
#include "tools/task_program/run_summary.h"
#include "tools/task_program/standin_platform.h"
#include "tools/task_program/stop_signals.h"
#include "transport_udp/transport_udp.h"
#include "xcp_daq/measlink.h"
#include "xcp_master/a2l_include.h"
#include "xcp_master/a2l_reader.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/a2l_xcp_limits.h"
#include "xcp_master/clock_sync.h"
#include "xcp_master/daq_intake.h"
#include "xcp_master/daq_message_length.h"
#include "xcp_master/daq_message_rewriter.h"
#include "xcp_master/daq_value_shaper.h"
#include "xcp_master/frame_record_file.h"
#include "xcp_master/local_file_read.h"
#include "xcp_master/log_file_open.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"
#include "xcp_master/private_temp_folder.h"
#include "xcp_master/replay_list_file.h"
#include "xcp_master/safe_output_path.h"
#include "xcp_master/seconds_text.h"
#include "xcp_master/spec_file_check.h"
#include "xcp_master/transport_channel.h"
#include "xcp_master/xcp_session.h"

namespace xcptask {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Well below the few seconds of silence after which a slave may give the session away.
constexpr auto kKeepAliveInterval = std::chrono::seconds(1);

[[noreturn]] void fail(int code, const std::string& message) { throw RunError{code, message}; }

// One set-up step's undoing, done when the guard goes; a guard never armed does nothing. Arming
// it again replaces what it will do (the recording: abandoned until it begins, then finished).
class StepGuard {
public:
    StepGuard() = default;
    ~StepGuard() {
        // An undoing that throws (no memory for its message) must not end the process before the
        // steps after it are undone: it loses what it had to say, nothing else.
        try {
            if (undo_) undo_();
        } catch (...) {
        }
    }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

    void arm(std::function<void()> undo) { undo_ = std::move(undo); }

private:
    std::function<void()> undo_;
};

// The run's set-up steps. Members go in the reverse of their declaration, so this order, read
// from the bottom up, is the order of stopping (README.md, "Stopping"). It is not quite the
// reverse of setting up: the DAQ handler is set before the transport comes up, so that no DAQ
// datagram of the slave passes the intake by, but removed first, so that nothing is pushed while
// the worker drains the queue; the CSV file is opened before the MDF file and closed first; the
// recording begins just before the worker starts but ends only once the receive thread is gone.
struct RunSteps {
    StepGuard logs;        // the transport's debug log cleared, the logs stopped
    StepGuard recording;   // the recording finished, or the prepared record file abandoned
    StepGuard transport;   // the receive thread deleted
    StepGuard mdf;         // the MDF file finished
    StepGuard csv;         // the CSV file closed
    StepGuard web;         // the live view's last figures published, its server finished
    StepGuard mqtt;        // the last values and the deaths published, the broker left
    StepGuard observer;    // the host variables' observer removed
    StepGuard processing;  // DAQ processing disabled
    StepGuard workers;     // the worker stopped and joined
    StepGuard daqHandler;  // the DAQ handler removed
};

// The live view of --web shows what the run tells the user, while it runs.
std::atomic<WebPublisher*> webNotes{nullptr};

void note(const std::string& text) {
    std::cerr << "xcp_task: " << text << std::endl;
    if (WebPublisher* web = webNotes.load()) web->message(text);
}

// Once a stop has come, the slave's answers to STOP DAQ and DISCONNECT are waited for this long
// after it (a second signal ends the wait at once): a slave on a working link answers within
// milliseconds, and what stays of the second in which a stop is honoured is the undoing's.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

int countThreads() {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++n;
    }
    return n;
}

measurementDataType measlinkType(RawType type) {
    switch (type) {
        case RawType::Signed:
            return MEASUREMENT_SIGNED;
        case RawType::Float32:
            return MEASUREMENT_FLOAT32;
        case RawType::Float64:
            return MEASUREMENT_FLOAT64;
        case RawType::Unsigned:
            break;
    }
    return MEASUREMENT_UNSIGNED;
}

// The sample time of the first time-stamped value: the worker's FirstSampleTime, which the
// replay needs to give the same sample times. Written by the worker, read after its join.
class FirstSampleTime final : public MeasurementSink {
public:
    void take(const MeasuredValue& value) override {
        // Values ahead of the first timestamp carry the sample time {0, 0}.
        if (!time && (value.sampleTime.tv_sec != 0 || value.sampleTime.tv_nsec != 0)) {
            time = value.sampleTime;
        }
    }
    std::optional<timespec> time;
};

LiveDisplay::Mode displayMode(TaskOptions::Display display) {
    if (display == TaskOptions::Display::None) return LiveDisplay::Mode::None;
    if (display == TaskOptions::Display::Table ||
        (display == TaskOptions::Display::Auto && isatty(STDOUT_FILENO))) {
        return LiveDisplay::Mode::Table;
    }
    return LiveDisplay::Mode::Lines;
}

class Measurement {
public:
    Measurement(const TaskOptions& options, measlink& library, StackHooks& stack, HostHooks& host)
        : o_(options),
          ml_(library),
          stack_(stack),
          host_(host),
          intake_(&measlink_push_frame, &measlink_set_first_sample_time),
          channel_(std::chrono::milliseconds(options.timeoutMs), stack),
          session_(channel_),
          clockSync_(session_, options.clockSyncIntervalSeconds, options.clockMaxDriftPpm) {
        channel_.setReporter(note);
        channel_.setStopCheck([this] { return commandStopped(); });
        channel_.setDaqIntake(&intake_);
    }

    int run(int threadsAtStart);

private:
    // Whether the user asked to stop, now or before (told once on standard error); `wait` is how
    // long to wait for it.
    bool stopAsked(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // The stop check of a command's wait: any stop while setting up and measuring; while the
    // slave is stopped, only once kStopGrace has passed since the stop, or a second one.
    bool commandStopped();
    // "HOST:PORT" of the spec file's @XCP_SERVER, for the messages of a lost connection; "" before
    // the spec file is read.
    static std::string slaveAddress() {
        if (appData.xcpServerHost.empty()) return "";
        return appData.xcpServerHost + ":" + std::to_string(appData.xcpServerPort);
    }
    void setUpAndMeasure(RunSteps& steps);
    void openLogs();
    void prepareRecording(RunSteps& steps);
    void preparePicture();
    void startMdf();
    // Tells, once each, of a write into the CSV or MDF file that failed.
    void noteOutputFailures();
    void readSpecFile();
    InputFile a2lFile() const;
    // Reads the A2L text into the plan; tells what is left out, and with --strict ends the run
    // when something named is.
    A2lFile planFrom(const std::string& text, const std::string& path);
    void checkPlan();
    std::string uploadA2l();
    std::string a2lCopyPath() const;
    void startTransport(RunSteps& steps);
    SlaveInfo connectSlave();
    void configureSlave(const SlaveInfo& slave);
    // Takes a signal that the slave refused out of the plan, telling it.
    void leaveOutRefused(const WriteDaqRefused& refused);
    // A message of the set-up: noted (or, with --check, kept for the report); counted when it
    // leaves something named out.
    void tell(const std::string& text);
    void registerMeasurements();
    void startMeasuring(RunSteps& steps);
    void measure();
    void stopSlave();
    void finishRecording();
    // The first failure of the run stays the one that it ends with.
    void failIfFirst(RunError error) {
        if (!failure_) failure_ = std::move(error);
    }
    // Tells of every list whose samples the rewriter began to stamp by their arrival.
    void noteListsStampedByArrival();
    void drawPicture();
    void writeReplayListBeside(const std::string& recording);
    RunSummary summarize(int threadsAtStart) const;
    // What did not get through the program (queue, stop, recording), or "" when nothing.
    std::string dataLossNote() const;

    const TaskOptions& o_;
    measlink& ml_;
    StackHooks& stack_;
    HostHooks& host_;
    // Declared before the intake that points to it; the DAQ handler is removed before either goes.
    std::unique_ptr<DaqMessageRewriter> rewriter_;
    std::unique_ptr<DaqValueShaper> shaper_;  // the same lifetime rule as the rewriter's
    DaqIntake intake_;
    ValueRecorder recorder_;
    MdfRecording mdf_;
    std::string mdfPath_;     // --mdf, or for --plot alone a temporary file
    std::string a2lUsed_;     // the A2L file the plan was made from
    int64_t mdfStartNs_ = 0;  // the MDF file's start time, when one is written
    bool mdfTemporary_ = false;
    bool mdfWritten_ = false;
    PrivateTempFolder mdfFolder_;  // holds the temporary MDF file of --plot
    OutputFile picture_;           // --plot, opened before the slave is connected
    bool csvFailureNoted_ = false;
    bool mdfFailureNoted_ = false;
    TransportChannel channel_;
    XcpSession session_;
    ClockSync clockSync_;      // --clock-sync
    SlaveDaqLayout layout_{};  // how the slave lays out its DAQ messages
    std::vector<SpecList> specLists_;
    std::array<TakenList, kSpecLists> taken_;  // what the spec file reader took
    SpecFileCheck specCheck_;
    MeasurementPlan plan_;
    int a2lEntryGranularity_ = 0;  // the A2L's GRANULARITY_ODT_ENTRY_SIZE_DAQ_...
    fs::path specDir_;

    StopRequest stop_;
    bool stopNoted_ = false;
    bool stoppingSlave_ = false;  // the run is over: STOP DAQ and DISCONNECT are under way
    bool stopInsisted_ = false;   // a second stop signal came while the slave was stopped
    bool daqStarted_ = false;
    bool connectionLost_ = false;  // no further command is sent
    FrameRecordFile recordFile_;
    // The library's counts of frames that did not get through, for this run.
    uint64_t refusedAtStart_ = 0;
    uint64_t droppedAtStop_ = 0;
    uint64_t notRecorded_ = 0;
    bool recordingIncomplete_ = false;
    FirstSampleTime timeBase_;
    std::unique_ptr<LiveDisplay> display_;
    // Hands every observed write to the sinks; set up once the plan is laid out.
    std::unique_ptr<SinkFanOut> sinks_;
    Clock::time_point measureStart_{};
    Clock::time_point measureEnd_{};
    uint32_t listsStampedByArrivalNoted_ = 0;  // a bit per list told of
    std::optional<RunError> failure_;
    std::unique_ptr<WebPublisher> web_;    // --web
    std::unique_ptr<MqttPublisher> mqtt_;  // --mqtt
    std::string a2lModule_;                // the slave's name, as the A2L's MODULE gives it
    std::vector<std::string> leftOut_;     // what the set-up told of leaving out
    std::vector<std::string> checkNotes_;  // --check: the other messages, for the report
    MqttRunState mqttState() const;
};

void Measurement::openLogs() {
    if (o_.logDir.empty()) return;
    // Missing folders are made on the way; one that cannot be made is told with its own reason
    // (a read-only parent), not as missing.
    OutputRefusal refusal;
    const int folder = openOutputFolder(o_.logDir, true, refusal);
    if (folder < 0) {
        fail(kExitConfiguration,
             "cannot open the logs in " + o_.logDir + ": " + refusal.sentence());
    }
    ::close(folder);
    std::string why;
    if (!openLogFiles(o_.logDir,
                      {{"debug.log", &appData.logFile}, {"odt_table.log", &appData.odtTableFile}},
                      why)) {
        fail(kExitConfiguration, "cannot open the logs in " + o_.logDir + ": " + why);
    }
    // Changes of the XCP stack's status go to the debug log; the transport writes them on the
    // control thread only.
    Transport_udp::setDebugLog(&appData.logFile);
    appData.loggingEnabled = true;
}

void Measurement::prepareRecording(RunSteps& steps) {
    if (o_.recordFile.empty()) return;
    for (const std::string& orphan : orphanedFrameDumps()) {
        note("an earlier run that was stopped without its end left recorded frames in " + orphan +
             " (its process has ended); move the file away or remove it");
    }
    std::string error;
    if (!recordFile_.prepare(o_.recordFile, error)) fail(kExitConfiguration, error);
    steps.recording.arm([this] { recordFile_.abandon(); });
    // The measurement list beside it is checked as early: a link planted there must not cost a
    // whole measurement before it is refused.
    OutputOptions keep;
    keep.truncate = false;
    OutputRefusal refusal;
    OutputFile list;
    if (!list.open(replayListPathFor(o_.recordFile), keep, refusal)) {
        fail(kExitConfiguration, refusal.after("cannot write the measurement list"));
    }
    if (list.created()) list.remove();
}

void Measurement::preparePicture() {
    if (o_.plotFile.empty()) return;
    OutputOptions options;
    options.truncate = false;  // a picture that is there stays until the new one is drawn
    OutputRefusal refusal;
    if (!picture_.open(o_.plotFile, options, refusal)) {
        fail(kExitConfiguration, refusal.after("cannot write the picture"));
    }
}

void Measurement::noteOutputFailures() {
    const std::string goesOn = "; the values after it are lost, the other outputs go on";
    if (!csvFailureNoted_ && recorder_.csvWriteError() != 0) {
        csvFailureNoted_ = true;
        if (display_) display_->keepWhatIsDrawn();
        note("writing the CSV file " + o_.csvFile +
             " failed: " + std::strerror(recorder_.csvWriteError()) + goesOn);
    }
    if (!mdfFailureNoted_ && mdf_.writeFailed()) {
        mdfFailureNoted_ = true;
        if (display_) display_->keepWhatIsDrawn();
        note("writing the MDF file failed: " + mdf_.failure() + goesOn);
    }
}

void Measurement::readSpecFile() {
    const SpecFileInput input(o_.specFile, [this] { return stopAsked(); });
    const fs::path spec(o_.specFile);
    specDir_ = spec.parent_path().empty() ? fs::path(".") : spec.parent_path();
    const fs::path readFrom(input.readablePath());
    const fs::path readFromDir =
        readFrom.parent_path().empty() ? fs::path(".") : readFrom.parent_path();
    if (!ml_.setSpecFileName(readFrom.filename().string(), readFromDir.string() + "/")) {
        fail(kExitConfiguration, "cannot open the spec file " + o_.specFile);
    }
    if (measlink::readSpecs(input.readablePath().c_str()) == 0) {
        fail(kExitConfiguration, "the spec file " + o_.specFile + " has no @XCP_SERVER section");
    }
    for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) {
        const xcpDAQList& list = appData.daqList[i];
        TakenList& taken = taken_[static_cast<size_t>(i)];
        taken = TakenList{list.daqName, list.resource, list.triggerName, {}};
        for (const tvxVarInfo& v : list.tvxVars) {
            taken.variables.push_back(
                {v.varName, std::string(v.attribute, ::strnlen(v.attribute, sizeof v.attribute))});
        }
    }
    // The reader tells only the debug log what it passed over; the user is told here.
    specCheck_ = checkSpecText(input.text(), o_.specFile, taken_);
    for (const std::string& warning : specCheck_.warnings) tell(warning);
    for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) {
        if (measlink::getNumOfCVars(i) == 0) continue;
        if (specCheck_.listLineIncomplete[static_cast<size_t>(i)]) continue;
        getMeasurementArgs args{};
        ml_.getMeasurementInfoFromSpecs(i, &args);
        specLists_.push_back(SpecList{i, appData.daqList[i].daqName, args.resource,
                                      args.triggerName, args.variableNames.names,
                                      specCheck_.variableWhere[static_cast<size_t>(i)],
                                      specCheck_.variableA2lName[static_cast<size_t>(i)]});
    }
}

InputFile Measurement::a2lFile() const {
    if (!o_.a2lFile.empty()) return {o_.a2lFile, "the A2L file " + o_.a2lFile};
    if (appData.a2lFileName.empty()) {
        fail(kExitConfiguration, "the spec file " + o_.specFile + " names no A2L file (@A2L_FILE)");
    }
    fs::path path = appData.a2lFilePath.empty()
                        ? fs::path(appData.a2lFileName)
                        : fs::path(appData.a2lFilePath) / appData.a2lFileName;
    // A relative A2L location is taken from the spec file's directory.
    if (path.is_relative()) path = specDir_ / path;
    std::string resolved = path.lexically_normal().string();
    return {resolved, "the A2L file " + resolved + " that the spec file " + o_.specFile +
                          " names (@A2L_FILE, @A2L_FILEPATH)"};
}

void Measurement::startTransport(RunSteps& steps) {
    const std::string& host = appData.xcpServerHost;
    const int port = appData.xcpServerPort;
    if (host.empty() || port <= 0 || port > 65535) {
        fail(kExitConfiguration, "the spec file's @XCP_SERVER gives no usable host and port (\"" +
                                     host + "\", " + std::to_string(port) + ")");
    }
    stack_.setDaqHandler(&DaqIntake::handler, &intake_);
    steps.daqHandler.arm([this] {
        // Once this returns the receive thread hands no more datagrams to the intake.
        stack_.setDaqHandler(nullptr, nullptr);
        noteListsStampedByArrival();
        if (rewriter_ && rewriter_->samplesStampedByArrival() > 0) {
            note(std::to_string(rewriter_->samplesStampedByArrival()) +
                 " samples were stamped by their arrival: the wraps of the slave's timestamp "
                 "counter since the sample before could not be told");
        }
        if (rewriter_ && rewriter_->droppedMessages() > 0) {
            note(std::to_string(rewriter_->droppedMessages()) +
                 " DAQ messages named no list or ODT that this program allocated and were "
                 "dropped");
        }
    });
    Transport_udp& transport = Transport_udp::instance();
    transport.setup(host.c_str(), static_cast<uint16_t>(port), 0, "UDP", 1, 0);
    steps.transport.arm([] { Transport_udp::instance().del_receiveThread(); });
    if (!transport.rxThreadRunning.load()) {
        fail(kExitConfiguration,
             "the XCP transport could not be brought up for " + host + ":" + std::to_string(port));
    }
}

SlaveInfo Measurement::connectSlave() {
    try {
        return session_.connect();
    } catch (const StopRequested&) {
        throw;
    } catch (...) {
        throw connectErrorOf(std::current_exception(), slaveAddress());
    }
}

void Measurement::configureSlave(const SlaveInfo& slave) {
    std::vector<std::string> notes;
    const PackingLimits limits = checkSlave(slave, plan_, notes);
    for (const std::string& n : notes) note(n);
    const SlaveDaqLayout layout = daqLayoutOf(slave);
    layout_ = layout;
    std::vector<uint8_t> firstPids;
    // A signal whose address the slave does not hold is left out, and the lists are set up
    // again without it.
    for (;;) {
        layOutOdts(plan_, limits);
        try {
            firstPids = session_.configureDaq(plan_, layout.firstDynamicList);
            break;
        } catch (const WriteDaqRefused& refused) {
            if (refused.errorCode != xcp::ERR_ACCESS_DENIED || o_.strict) throw;
            leaveOutRefused(refused);
        }
    }
    // The slave's answer or its A2L file may say that it aligns to more than 4 bytes.
    const int fill = alignmentFillBytes(std::max(limits.entryGranularity, a2lEntryGranularity_));
    // A slave that speaks the decoder's layout has its datagrams passed on untouched, unless it
    // pads its messages further than the decoder allows for (3 bytes); the rewriter leaves fill
    // out.
    if (!layout.isDecoderLayout() || fill > kAlignmentFillBytes) {
        note("the slave's DAQ messages (" + layout.describe() +
             ") are rewritten into the decoder's layout");
        rewriter_ = std::make_unique<DaqMessageRewriter>(layout, plan_, firstPids, fill);
        intake_.setRewriter(rewriter_.get());
    }
    if (auto shaper = std::make_unique<DaqValueShaper>(plan_); shaper->needed()) {
        shaper_ = std::move(shaper);
        intake_.setShaper(shaper_.get());
    }
    std::vector<DaqIntake::PlannedList> expected;
    for (const PlannedList& list : plan_.lists) {
        expected.push_back({list.daqList, static_cast<int>(list.odts.size()), list.eventPeriodNs});
    }
    intake_.expect(expected, DaqMessageLengths(plan_, kDaqHeaderBytes, kTimestampBytes, fill));
}

void Measurement::leaveOutRefused(const WriteDaqRefused& refused) {
    PlannedList& list = plan_.lists.at(refused.listIndex);
    const PlannedSignal& signal = list.signals.at(refused.signalIndex);
    std::string where;
    for (const SpecList& spec : specLists_) {
        if (spec.index != list.daqList) continue;
        for (size_t k = 0; k < spec.variables.size() && k < spec.variableWhere.size(); ++k) {
            if (spec.variables[k] == signal.name && !spec.variableWhere[k].empty()) {
                where = spec.variableWhere[k] + ": ";
            }
        }
    }
    std::string why = refused.what();
    // "the slave refused WRITE_DAQ of NAME at ADDRESS: ERROR", told after the name.
    tell(where + "list " + std::to_string(list.daqList) + " (" + list.name + "): " + signal.name +
         " is left out: " + why);
    list.signals.erase(list.signals.begin() + static_cast<std::ptrdiff_t>(refused.signalIndex));
    if (list.signals.empty()) {
        note("list " + std::to_string(list.daqList) + " (" + list.name +
             ") has nothing left to measure");
        plan_.lists.erase(plan_.lists.begin() + static_cast<std::ptrdiff_t>(refused.listIndex));
    }
    if (plan_.lists.empty()) {
        fail(kExitConfiguration, "nothing to measure: no list has a usable variable");
    }
}

void Measurement::registerMeasurements() {
    for (const PlannedList& list : plan_.lists) {
        for (const PlannedSignal& s : list.signals) {
            host_.defineVariable(s.name, s.hostKind, appData.registeredName);
        }
    }
    const unsigned char mode = xcp::DAQ_LIST_MODE_TIMESTAMP;
    for (const PlannedList& list : plan_.lists) {
        // Entries in ODT order, each ODT's from 0: the order the decoder walks them.
        for (size_t o = 0; o < list.odts.size(); ++o) {
            for (int index : list.odts[o].signals) {
                const PlannedSignal& s = list.signals[static_cast<size_t>(index)];
                measlink::addMeasurement(s.name, list.daqList, s.odt, s.entry, s.registeredSize(),
                                         mode);
                if (s.rawType != RawType::Unsigned) {
                    measlink::setMeasurementType(s.name, list.daqList, measlinkType(s.rawType));
                }
                measlink::addComputeMethod(s.name, list.daqList, static_cast<int>(s.rawType),
                                           s.compute.factor, s.compute.offset,
                                           static_cast<int>(s.compute.kind), s.byteOrder,
                                           s.compute.minimum, s.compute.maximum);
                const auto& byName = appData.daqList[list.daqList].entriesByName;
                const auto entry = byName.find(s.name);
                if (entry == byName.end() || entry->second->hostVar == nullptr) {
                    if (o_.strict) {
                        fail(kExitConfiguration, "--strict: host variable " + s.name +
                                                     " was not found; its values would be dropped");
                    }
                    note("host variable " + s.name + " was not found; its values are dropped");
                }
            }
        }
    }
    if (!o_.logDir.empty()) ml_.dumpInfo();
}

void Measurement::startMdf() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    mdfStartNs_ = toNs(now);
    const MdfSource source{appData.xcpServerHost, appData.xcpServerPort, o_.specFile, a2lUsed_};
    std::string error;
    mdf_.setCompression(o_.mdfCompress);
    if (!o_.mdfFile.empty()) {
        mdfPath_ = o_.mdfFile;
        if (!mdf_.start(mdfPath_, plan_, source, toNs(now), error)) {
            fail(kExitConfiguration, "cannot write the MDF file: " + error);
        }
    } else if (!o_.plotFile.empty()) {
        // Where nobody else can plant a file or guess a name.
        int fd = -1;
        if (mdfFolder_.make("xcp_task_picture", error))
            fd = mdfFolder_.createFile("run.mf4", error);
        if (fd < 0) fail(kExitConfiguration, "cannot write the MDF file for --plot: " + error);
        mdfPath_ = mdfFolder_.pathOf("run.mf4");
        mdfTemporary_ = true;
        if (!mdf_.start(fd, mdfPath_, plan_, source, toNs(now), error)) {
            fail(kExitConfiguration, "cannot write the MDF file: " + error);
        }
    }
}

void Measurement::startMeasuring(RunSteps& steps) {
    if (!o_.csvFile.empty()) {
        OutputRefusal refusal;
        if (!recorder_.openCsv(o_.csvFile, refusal)) {
            fail(kExitConfiguration, refusal.after("cannot write the CSV file"));
        }
        // A write that fails is told when it happens and counts as data lost (dataLossNote).
        steps.csv.arm([this] { recorder_.closeCsv(); });
    }
    startMdf();
    if (mdf_.started()) {
        steps.mdf.arm([this] {
            std::string why;
            mdfWritten_ = mdf_.finish(why);
        });
    }
    if (!o_.webAddress.empty()) {
        web_ = makeWebPublisher(
            plan_, appData.xcpServerHost + ":" + std::to_string(appData.xcpServerPort));
        std::string why;
        // Finished even when it could not start, which it takes as nothing to do.
        steps.web.arm([this] {
            const double seconds =
                std::chrono::duration<double>(measureEnd_ - measureStart_).count();
            web_->publish({seconds, intake_.datagrams(), intake_.daqMessages(), recorder_.values(),
                           intake_.lostSoFar()},
                          refusedAtStart_);
            webNotes = nullptr;
            web_->finish();
        });
        if (!web_->start(o_.webAddress, o_.webHosts, why)) fail(kExitConfiguration, why);
        note("the live view is at " + web_->url());
        webNotes = web_.get();
    }
    if (!o_.mqttUrl.empty()) {
        MqttSettings m;
        m.url = o_.mqttUrl;
        m.group = o_.mqttGroup;
        m.edge = o_.mqttEdge.empty() ? defaultEdgeId(o_.taskName) : o_.mqttEdge;
        m.device = !o_.mqttDevice.empty() ? o_.mqttDevice
                   : !a2lModule_.empty()  ? sparkplug::idOf(a2lModule_)
                                          : "ecu";
        m.interval = std::chrono::milliseconds(o_.mqttIntervalMs);
        m.decimate = o_.mqttDecimate;
        m.bufferBytes = o_.mqttBufferMiB << 20;
        m.caFile = o_.mqttCaFile;
        m.certFile = o_.mqttCertFile;
        m.keyFile = o_.mqttKeyFile;
        m.credentialsFile = o_.mqttCredentialsFile;
        mqtt_ = std::make_unique<MqttPublisher>(
            plan_, m, appData.xcpServerHost + ":" + std::to_string(appData.xcpServerPort));
        std::string why;
        steps.mqtt.arm([this] {
            mqtt_->setState(mqttState());
            mqtt_->finish();
        });
        if (!mqtt_->start(why)) fail(kExitConfiguration, why);
        note("publishing to " + o_.mqttUrl + " as spBv1.0/" + m.group + "/+/" + m.edge + "/" +
             m.device);
    }
    display_ = std::make_unique<LiveDisplay>(plan_, displayMode(o_.display), stdout);
    sinks_ = std::make_unique<SinkFanOut>(plan_);
    sinks_->add(recorder_);
    if (mdf_.started()) sinks_->add(mdf_);
    if (web_) sinks_->add(*web_);
    if (mqtt_) sinks_->add(*mqtt_);
    // The progress line draws counts, not values: the worker need not write every value for it.
    if (display_->showsValues()) sinks_->add(*display_);
    sinks_->add(timeBase_);
    host_.setWriteObserver(sinks_->observer());
    steps.observer.arm([this] { host_.setWriteObserver({}); });
    if (!o_.recordFile.empty()) {
        recordFile_.begin(frameDumpPathOfThisProcess());
        if (!ml_.openFrameDataDump()) {
            fail(kExitConfiguration, "cannot open the frame dump file " +
                                         frameDumpPathOfThisProcess() + " for --record");
        }
        steps.recording.arm([this] { finishRecording(); });
    }
    if (o_.queueLimitMiB > 0) measlink_set_queue_limit(o_.queueLimitMiB * 1024 * 1024);
    refusedAtStart_ = measlink_frames_refused();
    if (o_.clockSync) {
        if (const std::string why = clockSync_.begin(layout_, Clock::now()); !why.empty()) {
            note(why);
        }
    }
    ml_.startWorkerThreads();
    steps.workers.arm([this] {
        // The worker decodes what is queued before it ends (for a few seconds at most); what is
        // still queued then is lost with this program.
        ml_.stopWorkerThreads();
        droppedAtStop_ = measlink_frames_dropped_at_stop();
    });
    measlink::enableDAQProcessing();
    // The slave numbers its DAQ messages on from its last answer: a first datagram lost counts.
    if (uint16_t lastAnswer = 0; channel_.lastAnswerCtr(lastAnswer)) {
        intake_.startSequenceAfter(lastAnswer);
    }
    session_.startDaq();
    daqStarted_ = true;
    channel_.setDaqRunning(true);
    measureStart_ = Clock::now();
}

void Measurement::measure() {
    uint64_t slowestNs = 0;
    for (const PlannedList& list : plan_.lists) slowestNs = std::max(slowestNs, list.eventPeriodNs);
    const double silence = o_.silenceSeconds > 0
                               ? o_.silenceSeconds
                               : std::max(2.0, 5.0 * static_cast<double>(slowestNs) / 1e9);
    const auto silenceLimit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(silence));
    const auto deadline =
        o_.durationSeconds > 0
            ? measureStart_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(o_.durationSeconds))
            : Clock::time_point::max();

    LiveDisplay& display = *display_;
    Clock::time_point lastAnswer = measureStart_;
    Clock::time_point lastKeepAlive = measureStart_;
    Clock::time_point lastSilenceProbe = measureStart_;
    bool silenceNoted = false;
    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        const auto wait = std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now);
        if (stopAsked(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                      std::chrono::milliseconds(1))) {
            break;
        }
        now = Clock::now();
        const LiveFigures figures{std::chrono::duration<double>(now - measureStart_).count(),
                                  intake_.datagrams(), intake_.daqMessages(), recorder_.values(),
                                  intake_.lostSoFar()};
        display.update(figures);
        if (web_) web_->publish(figures, refusedAtStart_);
        if (mqtt_) mqtt_->setState(mqttState());
        noteOutputFailures();
        if (const std::string why = clockSync_.poll(now); !why.empty()) {
            display.keepWhatIsDrawn();
            note(why);
        }
        if (rewriter_ && rewriter_->listsStampedByArrival() != listsStampedByArrivalNoted_) {
            display.keepWhatIsDrawn();
            noteListsStampedByArrival();
        }
        const int64_t lastNs = intake_.lastDatagramNs();
        const Clock::time_point lastData =
            std::max(measureStart_, Clock::time_point(std::chrono::nanoseconds(lastNs)));
        // Silent: no DAQ data for the silence limit, and the slave not asked about it for as long.
        const bool silent = now - std::max(lastData, lastSilenceProbe) >= silenceLimit;
        // A slave may hand the session of a master that has not spoken for a few seconds to
        // the next master that connects; a status request now and then keeps it ours.
        if (!silent && now - std::max(lastAnswer, lastKeepAlive) < kKeepAliveInterval) continue;
        lastKeepAlive = now;
        if (silent) lastSilenceProbe = now;
        // Nothing for a while: ask the slave whether it is still there and still measuring.
        const std::string seconds = secondsText(silence);
        // What led to asking, as the start of a message: "no DAQ data for 2.0 s and ".
        const std::string why = silent ? std::string("no DAQ data for ") + seconds + " s and " : "";
        try {
            const xcp::StatusInfo status = session_.getStatus();
            lastAnswer = Clock::now();
            if (!status.daqRunning()) {
                connectionLost_ = true;
                failure_ = RunError{kExitLostConnection, "lost the measurement: " + why +
                                                             "the slave no longer runs DAQ"};
                break;
            }
            if (!silent) continue;
            if (!silenceNoted) {
                display.keepWhatIsDrawn();
                note(std::string("no DAQ data for ") + seconds +
                     " s, but the slave still runs DAQ; waiting on");
                silenceNoted = true;
            }
        } catch (const StopRequested&) {
            break;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // While DAQ data flows the silence rule, not a keep-alive, judges the connection.
            if (!silent && isTimeout(failure)) continue;
            failure_ = statusErrorOf(failure, why, slaveAddress());
            if (failure_->lostConnection()) connectionLost_ = true;
            break;
        }
    }
    measureEnd_ = Clock::now();
    display.finish();
}

bool Measurement::stopAsked(std::chrono::milliseconds wait) {
    if (!stop_.waitFor(wait)) return false;
    if (!stopNoted_) {
        stopNoted_ = true;
        note("stopping on " + stopSignalName(stop_.signal()));
    }
    return true;
}

bool Measurement::commandStopped() {
    if (!stopAsked()) return false;
    if (!stoppingSlave_) return true;
    if (!stopInsisted_) stopInsisted_ = stop_.another();
    return stopInsisted_ || StopRequest::Clock::now() >= stop_.when() + kStopGrace;
}

void Measurement::stopSlave() {
    intake_.stopCounting();
    if (intake_.countsApart() && appData.loggingEnabled) {
        appData.logFile << "xcp_task: the slave's first DAQ messages are numbered further from "
                           "its last answer than it could have sent since DAQ started: it counts "
                           "its DAQ messages apart from its answers, and their sequence starts "
                           "at the first of them\n";
        appData.logFile.flush();
    }
    if (connectionLost_ || !session_.connected()) return;
    stoppingSlave_ = true;
    // After a stop, each command is still sent, even when the answer to the one before did not
    // come in time: DISCONNECT frees the slave for the next run.
    const auto sendAfterStop = [](const std::function<void()>& command) {
        try {
            command();
        } catch (const StopRequested& e) {
            note(e.what());
        }
    };
    try {
        if (daqStarted_) sendAfterStop([this] { session_.stopDaq(); });
        channel_.setDaqRunning(false);
        sendAfterStop([this] { session_.disconnect(); });
        channel_.finish();
    } catch (...) {
        RunError error = runErrorOf(std::current_exception(), kExitConfiguration, slaveAddress());
        if (error.lostConnection()) connectionLost_ = true;
        failIfFirst(std::move(error));
    }
}

void Measurement::finishRecording() {
    ml_.closeFrameDataDump();
    notRecorded_ = measlink_frames_not_recorded();
    std::string error;
    if (!recordFile_.finish(error)) {
        recordingIncomplete_ = true;
        note(error);
    } else {
        writeReplayListBeside(o_.recordFile);
    }
}

void Measurement::writeReplayListBeside(const std::string& recording) {
    const std::string listPath = replayListPathFor(recording);
    std::string error;
    // The MDF file's description too, so that measlink_replay --mdf writes the run's file.
    int64_t mdfStartNs = mdfStartNs_;
    if (mdfStartNs == 0) mdfStartNs = timeBase_.time ? toNs(*timeBase_.time) : 0;
    const MdfSource source{appData.xcpServerHost, appData.xcpServerPort, o_.specFile, a2lUsed_};
    const std::string mdfLines = mdfDescriptionText(describeMeasurement(plan_, source, mdfStartNs));
    if (!writeReplayList(listPath, plan_, timeBase_.time, error, mdfLines)) {
        failIfFirst({kExitConfiguration, error});
        return;
    }
    note("recorded the frames to " + recording + " and their measurement list to " + listPath +
         (timeBase_.time ? ", time base " + timeBaseText(*timeBase_.time) : std::string()) +
         "; measlink_replay " + recording + " decodes them");
}

void Measurement::noteListsStampedByArrival() {
    if (!rewriter_) return;
    const uint32_t fresh = rewriter_->listsStampedByArrival() & ~listsStampedByArrivalNoted_;
    listsStampedByArrivalNoted_ |= fresh;
    for (const PlannedList& list : plan_.lists) {
        if (list.daqList < 0 || list.daqList >= 32 || ((fresh >> list.daqList) & 1U) == 0) {
            continue;
        }
        note("list " + std::to_string(list.daqList) + " (" + list.name +
             "): its samples arrive with more jitter than a quarter of the " +
             (layout_.counterPeriodNs() >= 1000000000
                  ? secondsText(static_cast<double>(layout_.counterPeriodNs()) / 1e9) + " s"
                  : secondsText(static_cast<double>(layout_.counterPeriodNs()) / 1e6) + " ms") +
             " that the slave's timestamp counter spans, so the wraps between them cannot be "
             "counted from their arrival times; from now on they are stamped by their arrival");
    }
}

void Measurement::drawPicture() {
    bool drawn = false;
    if (!o_.plotFile.empty() && mdfWritten_) {
        std::cout.flush();
        std::string error;
        drawn = drawRunPicture(mdfPath_, o_.plotFile, picture_.fd(), error);
        if (!drawn) {
            failIfFirst(
                {kExitConfiguration, "drawing the picture " + o_.plotFile + " failed: " + error});
        }
    } else if (!o_.plotFile.empty() && mdf_.writeFailed()) {
        note("the picture " + o_.plotFile + " is not drawn: its MDF file was not completed");
    }
    // A picture file made for a run that drew nothing is not left behind, empty.
    if (!drawn && picture_.created()) picture_.remove();
    picture_.close();
    if (mdfTemporary_) mdfFolder_.remove();
}

MqttRunState Measurement::mqttState() const {
    MqttRunState st;
    st.figures = {std::chrono::duration<double>(Clock::now() - measureStart_).count(),
                  intake_.datagrams(), intake_.daqMessages(), recorder_.values(),
                  intake_.lostSoFar()};
    st.framesRefused = measlink_frames_refused() - refusedAtStart_;
    clockCorrelationInfo clock{};
    measlink::getClockCorrelationInfo(&clock);
    st.clockCorrelation = clock.enabled && clock.lineInUse;
    st.clockDriftPpm = clock.driftPpm;
    return st;
}

RunSummary Measurement::summarize(int threadsAtStart) const {
    RunSummary s;
    s.measuredSeconds = std::chrono::duration<double>(measureEnd_ - measureStart_).count();
    uint64_t slowestNs = 0;
    for (const PlannedList& list : plan_.lists) slowestNs = std::max(slowestNs, list.eventPeriodNs);
    // Data that stopped well before the run did (a lost slave, a slave that stopped DAQ) is
    // counted per second of its flow, not of the silence and the questions after it.
    const int64_t lastNs = intake_.lastDatagramNs();
    const auto lastData = Clock::time_point(std::chrono::nanoseconds(lastNs));
    const auto margin = std::max<Clock::duration>(std::chrono::milliseconds(500),
                                                  2 * std::chrono::nanoseconds(slowestNs));
    if (lastNs == 0) {
        s.dataSeconds = 0;
    } else if (measureEnd_ - lastData > margin && lastData > measureStart_) {
        s.dataSeconds = std::chrono::duration<double>(lastData - measureStart_).count();
    }
    s.datagrams = intake_.datagrams();
    s.daqMessages = intake_.daqMessages();
    s.values = recorder_.values();
    for (const PlannedList& list : plan_.lists) {
        ListFigures figures{list.daqList, list.name, 0, list.eventPeriodNs};
        for (const PlannedSignal& signal : list.signals) {
            figures.values += host_.writeCount(signal.name);
        }
        s.lists.push_back(figures);
    }
    // The answers during DAQ are in the count as the slave's own messages, not as lost ones.
    s.lostMessages = intake_.lostMessages();
    s.implausibleCtr = intake_.sequence().implausible();
    s.outOfOrder = intake_.sequence().outOfOrder();
    s.duplicates = intake_.sequence().duplicates();
    s.cutMessages = intake_.cutMessages();
    s.malformedMessages = intake_.malformedMessages();
    s.strayPackets = channel_.strayPackets();
    s.framesRefused = measlink_frames_refused() - refusedAtStart_;
    s.framesDroppedAtStop = droppedAtStop_;
    s.recording = !o_.recordFile.empty();
    s.framesNotRecorded = notRecorded_;
    s.anySample = recorder_.anySample();
    s.firstSample = recorder_.firstSampleTime();
    s.lastSample = recorder_.lastSampleTime();
    s.largestHostClockLagMs = static_cast<double>(recorder_.largestHostClockLagNs()) / 1e6;
    s.backwardSampleSteps = recorder_.backwardSteps();
    s.threadsLeft = countThreads() - threadsAtStart;
    if (mqtt_) {
        const MqttCounts c = mqtt_->counts();
        s.mqtt = true;
        s.mqttValuesPublished = c.valuesPublished;
        s.mqttValuesDropped = c.valuesDropped;
        s.mqttMessages = c.messages;
        s.mqttConnections = c.connections;
    }
    if (o_.clockSync) {
        const clockCorrelationInfo sync = clockSync_.info();
        s.clockSync = true;
        s.clockSyncOn = sync.enabled;
        s.clockSyncOffReason = clockSync_.offReason();
        s.clockSyncInUse = sync.lineInUse;
        s.clockPoints = sync.pointsGiven;
        s.clockPointsFailed = clockSync_.failed();
        s.clockPointsInFit = sync.pointsInFit;
        s.clockDriftPpm = sync.driftPpm;
        s.clockSpreadUs = sync.spreadNsec / 1e3;
        s.clockLargestCorrectionUs = static_cast<double>(sync.largestCorrectionNsec) / 1e3;
        s.clockSteps = sync.clockSteps;
    }
    return s;
}

void Measurement::tell(const std::string& text) {
    if (leavesSomethingOut(text)) leftOut_.push_back(text);
    if (o_.check) {
        if (!leavesSomethingOut(text)) checkNotes_.push_back(text);
        return;
    }
    note(text);
}

A2lFile Measurement::planFrom(const std::string& text, const std::string& path) {
    A2lFile a2l = readA2lText(text, path, localIncludeFiles([this] { return stopAsked(); }));
    a2lModule_ = a2l.moduleName;
    a2lEntryGranularity_ = a2l.daqEntryGranularity;
    std::vector<std::string> typeWarnings;
    checkSpecTypes(specCheck_, taken_, a2l, typeWarnings);
    for (const std::string& n : typeWarnings) tell(n);
    plan_ = planMeasurement(specLists_, a2l);
    for (const std::string& n : plan_.notes) tell(n);
    if (o_.check) return a2l;
    if (plan_.lists.empty()) {
        fail(kExitConfiguration, "nothing to measure: no list has a usable variable");
    }
    if (o_.strict && !leftOut_.empty()) {
        fail(kExitConfiguration,
             "--strict: " + std::to_string(leftOut_.size()) +
                 (leftOut_.size() == 1 ? " thing named is" : " things named are") +
                 " left out (told above); nothing is measured");
    }
    return a2l;
}

void Measurement::checkPlan() {
    const InputFile a2lInput = a2lFile();
    a2lUsed_ = a2lInput.path;
    const std::string text = readInputFile(a2lInput, kA2lFileLimit, [this] { return stopAsked(); });
    const A2lFile a2l = planFrom(text, a2lInput.path);
    PlanReport report;
    report.specFile = o_.specFile;
    report.a2lFile = a2lInput.path;
    report.layout = xcpLimitsOfA2l(text, a2lInput.path);
    if (o_.maxDto > 0) {
        if (!report.layout) report.layout.emplace();
        report.layout->limits.maxDto = o_.maxDto;
        report.layout->source = "--max-dto";
    }
    std::string packingProblem;
    if (report.layout) {
        try {
            layOutOdts(plan_, report.layout->limits);
        } catch (const PackingError& e) {
            packingProblem = e.what();
            report.layout.reset();
        }
    }
    report.leftOut = leftOut_;
    report.notes = checkNotes_;
    if (!packingProblem.empty())
        report.notes.push_back("the ODTs cannot be laid out: " + packingProblem);
    writePlanReport(std::cout, plan_, a2l, report);
    std::cout.flush();
    if (!packingProblem.empty()) fail(kExitConfiguration, packingProblem);
    if (plan_.lists.empty()) {
        fail(kExitConfiguration, "nothing to measure: no list has a usable variable");
    }
    if (!leftOut_.empty()) {
        fail(kExitConfiguration,
             std::to_string(leftOut_.size()) +
                 (leftOut_.size() == 1 ? " thing named is" : " things named are") +
                 " left out of the measurement");
    }
}

std::string Measurement::a2lCopyPath() const {
    if (!o_.a2lCopyFile.empty()) return o_.a2lCopyFile;
    for (const std::string* output : {&o_.csvFile, &o_.mdfFile, &o_.recordFile}) {
        if (!output->empty()) return fs::path(*output).replace_extension(".a2l").string();
    }
    if (!o_.logDir.empty()) return (fs::path(o_.logDir) / "slave.a2l").string();
    return "slave.a2l";
}

std::string Measurement::uploadA2l() {
    std::string text = session_.uploadA2lFile(kA2lFileLimit, [this] { return stopAsked(); });
    const std::string copy = a2lCopyPath();
    OutputOptions options;
    options.noun = "a copy of the A2L file";
    OutputRefusal refusal;
    const int fd = openOutputFile(copy, options, refusal);
    if (fd < 0)
        fail(kExitConfiguration, refusal.after("cannot keep the copy of the slave's A2L file"));
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (written < text.size() || !closed) {
        fail(kExitConfiguration, "writing the copy of the slave's A2L file " + copy + " failed: " +
                                     std::strerror(written < text.size() ? writeError : errno));
    }
    note("the slave's A2L file (" + std::to_string(text.size()) + " bytes) is kept in " + copy);
    a2lUsed_ = copy;
    return text;
}

void Measurement::setUpAndMeasure(RunSteps& steps) {
    openLogs();
    if (o_.check) {
        readSpecFile();
        checkPlan();
        return;
    }
    prepareRecording(steps);
    preparePicture();
    readSpecFile();
    if (o_.a2lFromSlave) {
        startTransport(steps);
        const SlaveInfo slave = connectSlave();
        planFrom(uploadA2l(), a2lUsed_);
        configureSlave(slave);
    } else {
        const InputFile a2lInput = a2lFile();
        a2lUsed_ = a2lInput.path;
        planFrom(readInputFile(a2lInput, kA2lFileLimit, [this] { return stopAsked(); }),
                 a2lInput.path);
        startTransport(steps);
        configureSlave(connectSlave());
    }
    registerMeasurements();
    startMeasuring(steps);
    measure();
}

int Measurement::run(int threadsAtStart) {
    {
        RunSteps steps;
        // Whether or not the logs were opened, the library's logs are stopped at the end.
        steps.logs.arm([this] {
            Transport_udp::setDebugLog(nullptr);
            ml_.stoplog();
        });
        // Disabling is harmless where processing never began.
        steps.processing.arm([] { measlink::disableDAQProcessing(); });
        bool measured = false;
        try {
            setUpAndMeasure(steps);
            measured = true;
        } catch (const StopRequested&) {
            // Stopped while setting up: ended as cleanly as a stop while measuring.
        } catch (...) {
            failure_ = runErrorOf(std::current_exception(), kExitInternal, slaveAddress());
            if (failure_->lostConnection()) connectionLost_ = true;
        }
        if (!measured && measureEnd_ == Clock::time_point{}) measureEnd_ = measureStart_;
        // The slave is stopped cleanly while everything still runs; the steps are undone after.
        stopSlave();
    }
    // A write that failed only when the files were finished is told now.
    noteOutputFailures();
    if (daqStarted_) printSummary(std::cout, summarize(threadsAtStart));
    drawPicture();
    const std::string lost = dataLossNote();
    if (!lost.empty()) note(lost);
    if (failure_) {
        note(failure_->message);
        return failure_->code;
    }
    return lost.empty() ? kExitSuccess : kExitDataLost;
}

std::string Measurement::dataLossNote() const {
    std::vector<std::string> parts;
    // Read once the receive thread is gone (the DAQ handler is removed before this).
    const uint64_t malformed = daqStarted_ ? intake_.malformedMessages() : 0;
    if (malformed > 0) {
        parts.push_back(std::to_string(malformed) +
                        " malformed DAQ messages (shorter or longer than their ODT) were not "
                        "decoded");
    }
    const uint64_t refused = measlink_frames_refused() - refusedAtStart_;
    if (daqStarted_ && refused > 0) {
        parts.push_back(std::to_string(refused) + " frames refused by the frame queue (bound " +
                        std::to_string(measlink_queue_limit() >> 20) + " MiB, or no memory left)");
    }
    if (droppedAtStop_ > 0) {
        parts.push_back(std::to_string(droppedAtStop_) +
                        " frames still queued and not decoded when the worker stopped");
    }
    if (notRecorded_ > 0) {
        parts.push_back("the recording " + o_.recordFile + " is incomplete: " +
                        std::to_string(notRecorded_) + " frames were not recorded");
    } else if (recordingIncomplete_) {
        parts.push_back("the recording " + o_.recordFile + " was not completed");
    }
    if (recorder_.csvWriteError() != 0) {
        parts.push_back("the CSV file " + o_.csvFile + " is incomplete: a write failed (" +
                        std::strerror(recorder_.csvWriteError()) + ")");
    }
    if (mdf_.writeFailed()) {
        parts.push_back("the MDF file " + (mdfTemporary_ ? std::string("for --plot") : mdfPath_) +
                        " is incomplete: a write failed");
    }
    if (parts.empty()) return "";
    std::string text = "data was lost: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "; ") + parts[i];
    return text;
}

}  // namespace

int runMeasurement(const TaskOptions& options, StackHooks& stack, HostHooks& host) {
    // Some runtimes (ThreadSanitizer's) start a helper thread of their own along with the first
    // thread a program creates; one short-lived thread first puts it into the baseline.
    std::thread([] {}).join();
    const int threadsAtStart = countThreads();
    int event = 0;
    int unused2 = 0;
    int unused3 = 0;
    int unused4 = 0;
    // A check registers no task: it measures nothing, and may run beside the run it checks.
    if (!options.check &&
        xcp_daq_master_init(options.taskName.c_str(), static_cast<short>(options.priority), &event,
                            &unused2, &unused3, &unused4) < 0) {
        note("the host runtime refused to register the task " + options.taskName +
             " (its error log says why); when another task of that name runs, --task-name gives "
             "this one another name");
        return kExitConfiguration;
    }
    measlink library;
    Measurement measurement(options, library, stack, host);
    return measurement.run(threadsAtStart);
}

int runTask(const TaskOptions& options) {
    StandinStack stack;
    StandinHost host;
    return runMeasurement(options, stack, host);
}

}  // namespace xcptask
