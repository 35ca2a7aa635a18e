// libmeaslink: the DAQ side of the XCP master.
//
// A task program reads a measurement spec file into the process-wide model `appData`, registers
// where each measurement sits in the DAQ packets and how it is scaled, hands every received UDP
// datagram to measlink_push_frame, and lets one worker thread decode the DAQ packets into host
// variables, stamped with a sample time reconstructed from the packets' timestamps.
//
// The declaration order and alignment of every record below is published interface: code outside
// the library reaches appData's members directly (to open the logs, for example).
//
// Threads:
// - control thread: construction, spec reading, registration, logs, start/stop of the worker;
// - producers (any thread): measlink_push_frame;
// - worker: HandleFrameData, processFrame and the sample-time state.
// The ODT tables are built on the control thread before enableDAQProcessing and are read by the
// worker without a lock while processing is enabled; they must not change then.
#ifndef MEASLINK_H
#define MEASLINK_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/tovrix_host.h"
#include "xcp_daq/frame_buffer_queue.h"

inline constexpr int32_t MAX_NUMBER_DAQ_LISTS = 4;
inline constexpr int32_t RESERVE_MEASUREMENT_ATTR_LISTS = 300;
inline constexpr int32_t RESERVE_TOVRIX_VAR = 300;
inline constexpr int32_t RESERVE_MEASUREMENTS = 2000;

// Names of a DAQ list's variables, in spec file order.
struct MaStruct {
    std::vector<std::string> names;
};

// One variable line of a DAQ list in the spec file.
struct alignas(128) tvxVarInfo {
    char attribute[16];  // at most 16 characters, zero-padded, unterminated when all 16 are used
    char varName[80];    // at most 79 characters, zero-padded, always terminated
    int32_t option;      // number given on the line; 2 when none
};

// Summary of one ODT of one DAQ list.
struct OdtTableInfo {
    int64_t odtLength;    // endByte + 1 of the most recently registered entry
    uint64_t entryCount;  // registrations made for the ODT
};

// Raw data type of a measurement's bytes. Every entry starts unsigned; see setMeasurementType.
enum measurementDataType : uint8_t {
    MEASUREMENT_UNSIGNED = 0,  // unsigned integer of 1, 2, 4 or 8 bytes
    MEASUREMENT_SIGNED = 1,    // two's-complement integer of 1, 2, 4 or 8 bytes
    MEASUREMENT_FLOAT32 = 2,   // IEEE 754 binary32, 4 bytes
    MEASUREMENT_FLOAT64 = 3,   // IEEE 754 binary64, 8 bytes
};

// One measurement's slot in the DAQ packets of one ODT.
struct alignas(128) odt_table_entry {
    odt_table_entry() : name() {}

    int32_t daqListIndex;  // DAQ list number, 0 to 3
    int32_t odt;           // ODT number: the PID of the packets that carry the value
    int32_t odtEntry;      // entry number within the ODT, from 0
    int32_t size;          // raw value size in bytes: 1, 2, 4 or 8
    int32_t startByte;     // first byte in a packet without timestamp; the PID is byte 0
    int32_t endByte;       // startByte + size - 1
    int32_t reserved;
    uint8_t mode;       // DAQ list mode flags; bit 0x10: the ODT's packets carry a timestamp
    int32_t byteOrder;  // 0: most significant byte first in the packet; else least first
    std::string name;   // measurement name, also the name of the host variable
    int32_t auxInt1;    // stored and logged only
    double factor;
    double offset;
    int32_t auxInt2;  // stored and logged only
    double minimum;
    double maximum;
    daq_variable* hostVar;         // bound host variable; null when it was not found
    measurementDataType dataType;  // how the raw bytes are read; MEASUREMENT_UNSIGNED by default
};

// One DAQ list.
struct alignas(128) xcpDAQList {
    std::string daqName;
    std::string resource;  // "DAQ" or "STIM"
    std::string triggerName;
    uint64_t reserved1;
    uint64_t reserved2;
    MaStruct variableNames;               // names of the list's variables, spec file order
    std::vector<tvxVarInfo> tvxVars;      // one record per variable line, same order
    std::map<int, OdtTableInfo> odtInfo;  // per ODT number
    // Registered measurements by (ODT, entry) and by name. Neither map owns its entries: they
    // live until the process ends.
    std::map<std::pair<int, int>, odt_table_entry*> odtEntries;
    std::map<std::string, odt_table_entry*> entriesByName;
    int64_t daqListNumber;  // index + 1
};

// The process-wide model.
struct xcpDAQAppData {
    xcpDAQList daqList[MAX_NUMBER_DAQ_LISTS];
    xcpDAQList stimList[4];  // never filled or read by the library
    std::string xcpServerHost;
    std::string specFileName;
    std::string registeredName;
    std::string specFilePath;
    std::string a2lFileName;
    std::string a2lFilePath;
    std::ofstream logFile;       // debug log; written only while loggingEnabled
    std::ofstream odtTableFile;  // table log; one line per registration call while open
    std::ifstream specFile;
    std::ofstream frameDumpFile;
    std::ifstream frameReadFile;
    std::vector<std::string> measurementNames;
    std::map<std::pair<int, int>, int> odtPairIndex;
    int32_t daqCount;
    int32_t xcpServerPort;
    bool loggingEnabled;
};

// Out-record of getMeasurementInfoFromSpecs. The library writes resource, triggerName and
// variableNames; the other members are the caller's own and are never touched.
struct getMeasurementArgs {
    int32_t daqList;  // caller's: the list asked for
    std::string resource;
    std::string triggerName;
    int32_t eventChannel;  // caller's: event channel chosen for the list
    int32_t firstOdt;      // caller's: first ODT number used for the list
    MaStruct variableNames;
};

// What the clock correlation has seen and done (measlink::getClockCorrelationInfo).
struct clockCorrelationInfo {
    bool enabled;            // correlated mode is switched on
    bool lineInUse;          // the fitted line stamps the packets; else the counter rule does
    uint64_t pointsGiven;    // correlation points accepted by addClockCorrelationPoint
    uint64_t pointsRefused;  // points refused (null times, response before command)
    uint64_t pointsInFit;    // points the current line rests on
    uint64_t pointsLeftOut;  // points of the current window left out (long round trips)
    uint64_t pointsOffLine;  // points outside their own interval, not followed by a step
    uint64_t clockSteps;     // steps of the slave's clock detected and fitted again
    uint64_t heldPackets;    // packets stamped from their arrival while a step was not yet seen
    double driftPpm;         // the slave's clock against the host's: + runs fast
    double spreadNsec;       // root mean square distance of the used points from the line
    int64_t largestCorrectionNsec;     // largest move of the line at a refit, slewed in
    int64_t engagementCorrectionNsec;  // line less the counter rule's time when the line took over
};

// Everything of clockCorrelationInfo and what the correlation also tells of the slave's clock
// (measlink::getClockCorrelationState). clockCorrelationInfo keeps its layout for the programs
// built against it; what came later is here.
struct clockCorrelationState : clockCorrelationInfo {
    // Times the packets asked for a correlation point at once: they arrived far later after
    // their line's time than the packets before them (the slave's clock stepped back, or the
    // way got slower). The caller polls it and asks GET_DAQ_CLOCK when it moved.
    uint64_t pointsWanted;
    // Why the correlation switched itself off for good (the counter rule stamps the samples from
    // then on, going on from the last sample time); clockCorrelationNone while it did not.
    int32_t refusal;
    double refusedDriftPpm;  // clockCorrelationDriftBeyondBound, UnitsDiffer: the fitted drift
    double unitsRatio;       // clockCorrelationUnitsDiffer: host per counter tick, a power of ten
    uint64_t pointsChecked;  // points compared with the DAQ timestamps of the moment
    uint64_t pointsContradicting;  // of which contradicted them
    double wanderPpm;              // how much the slave's rate wanders, as tracked: ppm per sqrt(s)
    // How often points are wanted for that wander (a wandering oscillator needs more of them to
    // be followed as closely); 0 while no line is fitted.
    int64_t pointPeriodNsec;
};

// clockCorrelationState::refusal.
enum clockCorrelationRefusal : int32_t {
    clockCorrelationNone = 0,
    // The fitted rate lies beyond the bound (setClockCorrelationMaxDriftPpm) by more than the
    // fit's own uncertainty.
    clockCorrelationDriftBeyondBound = 1,
    // The answers' clock counts in another unit than the DAQ timestamps (a rate of 10^k).
    clockCorrelationUnitsDiffer = 2,
    // The answers disagree with the DAQ timestamps that arrived at the same time: the slave's
    // counter cannot have read that then (byte order, random answers).
    clockCorrelationContradictsTimestamps = 3,
};

// Default of measlink::setClockCorrelationMaxDriftPpm.
inline constexpr double MEASLINK_DEFAULT_CLOCK_MAX_DRIFT_PPM = 1000.0;

// Guards appData during first construction, destruction, setSpecFileName, addMeasurement (from
// its start-byte search to its last table update) and stoplog. Never taken twice by one call.
MEASLINK_API extern std::mutex XCPDAQAppData_mutex;
MEASLINK_API extern xcpDAQAppData appData;

// Default bound of the frame queue: 256 MiB, some 20 s of a saturated 100 Mbit/s link.
inline constexpr uint64_t MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES = uint64_t{256} * 1024 * 1024;
// Default time that a stop leaves the worker to decode the frames still queued.
inline constexpr uint32_t MEASLINK_DEFAULT_STOP_DRAIN_MS = 5000;

extern "C" {
// Set to 1 to make the worker leave its loop; 0 while it is to run.
MEASLINK_API extern std::atomic<int32_t> frameThreadStopped;
// Not used by any operation; kept for programs that link against it.
MEASLINK_API extern int64_t XCPFrameCount;
MEASLINK_API extern int16_t Spec_file_line_count;
MEASLINK_API extern int16_t Override_enable;
// Registered name read from the spec file, NUL-terminated, at most 49 characters.
MEASLINK_API extern char Registered_name[50];
// Task id of the task that called xcp_daq_master_init.
MEASLINK_API extern int xcp_master_pid;
// The slave's timestamp is a 32-bit nanosecond counter.
MEASLINK_API extern const int64_t MAX_TIME_DAQ_COUNT_VALUE;  // 4294967295
MEASLINK_API extern const int64_t BILLION_NSEC;              // 1000000000

// Hands one received datagram (one or more XCP-on-Ethernet messages) to the intake: DAQ packets
// (PID 0xBF or less) are queued for the worker, service requests are reported on standard
// output, everything else is dropped. Any thread; never waits except for the queue's lock.
MEASLINK_API void measlink_push_frame(const uint8_t* buffer, uint64_t length) noexcept;

// The sample time of the first time-stamped packet after startWorkerThreads, for a task program
// that knows it better than the worker does. Left alone, the worker takes the wall clock when it
// takes its first frame: late by the first datagram's way to the intake and, when the slave
// batched its first samples into that datagram, by the time they span (35 to 50 ms for a slave
// that holds 40 samples of 1 ms). A task program that sees the first datagram's arrival and its
// timestamps can give that arrival less the span back to its first time-stamped packet. Call
// before measlink_push_frame hands that datagram over; once the worker has taken its first frame
// the call changes nothing until the next start. Null clears it. Any thread.
MEASLINK_API void measlink_set_first_sample_time(const timespec* time) noexcept;

// Counts and settings of the measurement path, for the task program's reports. Any thread; none
// of them waits for anything but the queue's lock or throws.
//
// The frame queue holds at most measlink_queue_limit() bytes, each queued frame charged with its
// length plus XCP_FRAME_QUEUE_FRAME_OVERHEAD (its vector and the allocator's share). A frame that
// would go beyond the bound, or for which no memory can be had, is refused: it is not queued and
// is counted in measlink_frames_refused(). The bound changes for the pushes that follow; frames
// already queued stay. 0 restores the default, MEASLINK_DEFAULT_QUEUE_LIMIT_BYTES.
MEASLINK_API void measlink_set_queue_limit(uint64_t bytes) noexcept;
MEASLINK_API uint64_t measlink_queue_limit(void) noexcept;
// Bytes charged for the frames queued now.
MEASLINK_API uint64_t measlink_queue_bytes(void) noexcept;
// Frames refused by the queue since the library was loaded.
MEASLINK_API uint64_t measlink_frames_refused(void) noexcept;
// Frames still queued, not decoded, when the last stopWorkerThreads returned (0 before any stop).
// They stay queued and a later start takes them; a program that ends after the stop loses them.
MEASLINK_API uint64_t measlink_frames_dropped_at_stop(void) noexcept;
// How long stopWorkerThreads lets the worker go on decoding what is queued (while processing is
// enabled) before it ends; 0 restores the default, MEASLINK_DEFAULT_STOP_DRAIN_MS.
MEASLINK_API void measlink_set_stop_drain_time(uint32_t milliseconds) noexcept;
// DAQ frames that the current recording into the frame dump file did not record (buffer full,
// frame too long, a write failed, or any frame after a failed write); of the last recording once
// it stopped; 0 before the first.
MEASLINK_API uint64_t measlink_frames_not_recorded(void) noexcept;
// Exceptions that libmeaslink caught at its C entry points and on its worker thread since it was
// loaded; the first is reported through log_error, every one is counted here.
MEASLINK_API uint64_t measlink_exceptions_caught(void) noexcept;

// Binds the host variable `name`: on success (0) *out receives a new record that lives until the
// process ends. -1: null name; 46: the variable cannot be bound; else find_variable's status.
MEASLINK_API int TVAPI_DAQ_find_var(const char* name, daq_variable** out) noexcept;

// Reverses the bytes of a 2-, 4- or 8-byte value in place when byteOrder is 0; true if it did.
MEASLINK_API bool swap_bytes_endiness(int size, int byteOrder, void* value) noexcept;

// Advances *sampleTime by the increment of the slave's 32-bit nanosecond counter since
// *lastTimestamp (seeding it from *firstSampleTime on the first call, resynchronising it to the
// host clock after a long gap). Worker thread only.
MEASLINK_API int64_t calculate_rollover(uint32_t timestamp, uint32_t* lastTimestamp,
                                        timespec* sampleTime, timespec* firstSampleTime) noexcept;
}

// Registers the task with the host runtime; refuses a second instance. Returns the id given by
// SrrNameAttach, or -1.
MEASLINK_API int xcp_daq_master_init(const char* name, short priority, int* event, int* arg2,
                                     int* arg3, int* arg4);

class MEASLINK_API measlink {
public:
    // The first object constructed in the process initialises appData; later ones do nothing.
    measlink();
    // Stops and joins the worker if this object started it, then empties every DAQ list's
    // variable names, variable records and ODT tables.
    ~measlink();
    measlink(const measlink&) = delete;
    measlink& operator=(const measlink&) = delete;

    static int cleanup();            // returns 1
    static int getNumberDAQLists();  // returns 4
    static int getNumberSTIMList();  // returns 4
    // Lets the worker decode. Call once registration is complete: it first gathers the ODT
    // tables into the decoder's look-up arrays (under XCPDAQAppData_mutex, so not while holding
    // it); the tables must not change until disableDAQProcessing, which drops those arrays.
    static void enableDAQProcessing();
    static void disableDAQProcessing();
    // Records of a DAQ list's variable lines. A list outside 0 to 3 gives 0 and null; an index
    // outside the records throws std::out_of_range.
    static int getNumOfCVars(int daqList);
    static tvxVarInfo* getTvxVarVecPtr(int daqList, int index);

    // Spec file.
    bool setSpecFileName(const std::string& name, const std::string& path);
    static int readSpecs(const char* path);
    void getMeasurementInfoFromSpecs(int daqList, getMeasurementArgs* out);

    // Registration, on the control thread before enableDAQProcessing.
    static void addMeasurement(const std::string& name, int daqList, int odt, int odtEntry,
                               int size, unsigned char mode);
    static void addComputeMethod(const std::string& name, int daqList, int auxInt1, double factor,
                                 double offset, int auxInt2, int byteOrder, double minimum,
                                 double maximum);
    // Gives a measurement registered in daqList the data type of its raw bytes; without this
    // call every measurement stays MEASUREMENT_UNSIGNED. Signed fits sizes 1, 2, 4 and 8,
    // MEASUREMENT_FLOAT32 only 4, MEASUREMENT_FLOAT64 only 8. A type that does not fit the
    // entry's size, an unknown name or a list outside 0 to 3 changes nothing; while logging is
    // enabled the debug log gets one line saying why. Call after addMeasurement, on the control
    // thread before enableDAQProcessing (it takes XCPDAQAppData_mutex for the look-up).
    // While the table log is open, each call first appends the line "name,daqList,type" with the
    // type as its number (e.g. "temp,0,1" for a signed temp in list 0), accepted or not.
    static void setMeasurementType(const std::string& name, int daqList, measurementDataType type);

    // Measurement path.
    static void processFrame(const std::vector<uint8_t>& frame, timespec* firstSampleTime);
    static void HandleFrameData();
    // One worker per process, whichever object starts it: a start while it runs starts nothing
    // (and says so in the debug log); any object's stop ends it. A stop while processing is
    // enabled first lets the worker decode what is queued, for at most the drain time
    // (measlink_set_stop_drain_time); what is still queued then is counted
    // (measlink_frames_dropped_at_stop) and stays queued for a later start.
    void startWorkerThreads();
    void stopWorkerThreads() const;

    // Logs and frame dump.
    int startlog();
    void stoplog();
    bool openFrameDataDump();
    bool closeFrameDataDump();

    // Replay.
    bool openReadFrameData();
    static int64_t readFrameData(std::vector<uint8_t>* frame, unsigned long unused);

    // Configuration summary into the debug log.
    void dumpInfo();

    // Clock correlation (opt-in; off at load). enableClockCorrelation switches the sample time
    // of time-stamped packets to a line fitted through correlation points, once enough of them
    // have arrived (the counter rule stamps the packets until then); it forgets earlier points.
    // disableClockCorrelation goes back to the counter rule, which goes on from the last sample
    // time. Any thread.
    static void enableClockCorrelation();
    static void disableClockCorrelation();
    // One correlation point: the slave's 32-bit nanosecond counter from a GET_DAQ_CLOCK response
    // (the unit of the DAQ timestamps), the host clock (SrrClockGettime(5)) just before the
    // command was sent and just after its response arrived. false when refused: correlation
    // off, a null time, or a response before its command.
    static bool addClockCorrelationPoint(uint32_t slaveTimestamp, const timespec* hostBeforeSend,
                                         const timespec* hostAfterResponse);
    static void getClockCorrelationInfo(clockCorrelationInfo* out);
    static void getClockCorrelationState(clockCorrelationState* out);
    // The largest drift of the slave's clock against the host's that a fit may show before the
    // correlation switches itself off (refusal clockCorrelationDriftBeyondBound); 0 or less, or
    // not a number, restores MEASLINK_DEFAULT_CLOCK_MAX_DRIFT_PPM. Takes effect at the next fit.
    static void setClockCorrelationMaxDriftPpm(double ppm);

    // Frames are decoded only while set; the worker discards them otherwise.
    static std::atomic<bool> daqProcessingFlag;

private:
    // Kept for the class's layout and always null: the worker's handle is the process's, held
    // by measlink_threads, since one worker serves every object.
    mutable std::unique_ptr<std::thread> frameThread;
};

#endif
