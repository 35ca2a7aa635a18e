// The figures printed at the end of a run, and their text.
#ifndef TASK_PROGRAM_RUN_SUMMARY_H
#define TASK_PROGRAM_RUN_SUMMARY_H

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace xcptask {

struct ListFigures {
    int daqList = 0;
    std::string name;
    uint64_t values = 0;
    uint64_t periodNs = 0;  // of its event; 0 when not known
};

struct RunSummary {
    double measuredSeconds = 0.0;  // from the start of DAQ to its stop
    // From the start of DAQ to the last DAQ datagram when data stopped well before the run did
    // (a lost slave); the rates are per second of it. Negative: as measuredSeconds.
    double dataSeconds = -1.0;
    uint64_t datagrams = 0;
    uint64_t daqMessages = 0;
    uint64_t values = 0;
    std::vector<ListFigures> lists;
    uint64_t lostMessages = 0;
    uint64_t outOfOrder = 0;
    uint64_t duplicates = 0;
    uint64_t cutMessages = 0;
    uint64_t malformedMessages = 0;  // not decoded; counted in lostMessages, as the cut ones
    uint64_t implausibleCtr = 0;     // CTR values that no loss explains; not counted as lost
    uint64_t strayPackets = 0;
    uint64_t framesRefused = 0;        // by the frame queue's bound, or for lack of memory
    uint64_t framesDroppedAtStop = 0;  // still queued, not decoded, when the worker stopped
    bool recording = false;            // --record was given
    uint64_t framesNotRecorded = 0;    // from the slave's address, answering no command
    bool anySample = false;
    timespec firstSample{};
    timespec lastSample{};
    // Host clock less sample time where largest in size: positive behind, negative ahead.
    double largestHostClockLagMs = 0.0;
    uint64_t backwardSampleSteps = 0;
    int threadsLeft = 0;  // threads of the process besides those it had at start
    // --clock-sync: the correlation's figures.
    bool clockSync = false;
    bool clockSyncOn = false;        // it ran to the end (not refused, not impossible)
    std::string clockSyncOffReason;  // the correlation found the answers implausible: why
    bool clockSyncInUse = false;     // the fitted line stamped the samples at the end
    uint64_t clockPoints = 0;
    uint64_t clockPointsFailed = 0;  // GET_DAQ_CLOCK without an answer
    uint64_t clockPointsInFit = 0;
    double clockDriftPpm = 0.0;
    double clockSpreadUs = 0.0;
    double clockLargestCorrectionUs = 0.0;
    uint64_t clockSteps = 0;
    // --mqtt: what reached the broker. Values the publisher dropped are not measurement loss.
    bool mqtt = false;
    uint64_t mqttValuesPublished = 0;
    uint64_t mqttValuesDropped = 0;
    uint64_t mqttMessages = 0;
    uint64_t mqttConnections = 0;
};

// Lines of the form "  label: value"; the labels are stable for scripts that read them. A rate
// is given per second of the time data flowed; a run shorter than one cycle of a list (or of
// the fastest list, for the totals) gives no rate but says so.
void printSummary(std::ostream& out, const RunSummary& summary);

// "2024-03-09 07:05:03.123456789 +0100": local time with its offset from UTC.
std::string formatSampleTime(const timespec& t);

}  // namespace xcptask

#endif
