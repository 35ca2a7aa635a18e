// xcp_task's measurement run: one whole measurement against an XCP-on-UDP slave, from task
// registration to the summary, over the platforms' hooks (xcp_master/platform_hooks.h).
//
// Exit codes:
//   0  success: the measurement ran for its duration or until SIGINT/SIGTERM/SIGHUP, and stopped
//      cleanly; also a run stopped by one of them before it measured (they are honoured in every
//      phase: reading the input files, connecting, setting up, measuring, stopping)
//   1  an unexpected internal failure
//   2  usage error: the command line is wrong
//   3  configuration error: the task registration was refused, a file cannot be read, the spec
//      file and the A2L file leave nothing to measure, the slave lacks what the measurement needs
//      or refuses a command with an error packet
//   4  lost connection: the slave did not answer a command in time, a command could not be sent,
//      or DAQ data stopped arriving and the slave did not answer GET_STATUS (or no longer runs
//      DAQ)
//   5  data lost: the run measured to its end, but frames did not get through the program:
//      refused by the frame queue's bound (or for lack of memory), still queued when the worker
//      stopped, or not recorded into the --record file (or the recording could not be completed),
//      or a write into the --csv or --mdf file failed
#ifndef TASK_PROGRAM_MEASUREMENT_RUN_H
#define TASK_PROGRAM_MEASUREMENT_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "xcp_master/platform_hooks.h"

namespace xcptask {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitInternal = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitConfiguration = 3;
inline constexpr int kExitLostConnection = 4;
inline constexpr int kExitDataLost = 5;

struct TaskOptions {
    std::string specFile;
    std::string taskName = "xcp_task";
    int priority = 10;
    double durationSeconds = 0.0;  // 0: until SIGINT, SIGTERM or SIGHUP
    std::string csvFile;
    std::string recordFile;
    uint64_t queueLimitMiB = 0;  // the frame queue's bound; 0: the library's default (256 MiB)
    std::string mdfFile;         // an ASAM MDF 4.1 file of the values, written while measuring
    bool mdfCompress = false;    // its data blocks deflated (DZ)
    std::string plotFile;        // the run's picture (.png or .svg), drawn at its end
    std::string logDir;
    std::string a2lFile;  // instead of the spec file's @A2L_FILE
    // --check: the plan told without a slave (plan_check.h), exit 0 when everything named is
    // measurable, else 3; maxDto lays out its ODTs where the A2L file gives no MAX_DTO.
    bool check = false;
    int maxDto = 0;
    // --strict: a run that would leave out something named ends with 3, before it connects or,
    // for a signal the slave refuses, once it is refused.
    bool strict = false;
    // --a2l-from-slave: the A2L file uploaded from the slave (GET_ID type 4), its copy kept in
    // a2lCopyFile, or beside the first output.
    bool a2lFromSlave = false;
    std::string a2lCopyFile;
    int timeoutMs = 2000;         // for every command's response
    double silenceSeconds = 0.0;  // 0: 2 s, or five cycles of the slowest event if longer
    enum class Display { Auto, Table, Lines, None } display = Display::Auto;
    bool clockSync = false;                 // correlate the slave's clock with the host's
    double clockSyncIntervalSeconds = 1.0;  // GET_DAQ_CLOCK this often after the warm-up
    int clockMaxDriftPpm = 1000;            // a fit beyond it switches the correlation off
    std::string webAddress;                 // --web [ADDR:]PORT: serve the live view there
    std::vector<std::string> webHosts;      // --web-host: further names its Host may give
    // --mqtt URL: publish to an MQTT broker in the Sparkplug B convention; the ids default to
    // "measlink", the host name joined with the task name, and the A2L's module name.
    std::string mqttUrl;
    std::string mqttGroup = "measlink";
    std::string mqttEdge;
    std::string mqttDevice;
    int mqttIntervalMs = 100;
    bool mqttDecimate = false;
    uint64_t mqttBufferMiB = 64;
    std::string mqttCaFile;
    std::string mqttCertFile;
    std::string mqttKeyFile;
    std::string mqttCredentialsFile;
};

// Runs the measurement over the platforms' hooks; SIGINT, SIGTERM and SIGHUP must have been
// blocked (blockStopSignals) before any thread was created. Returns the exit code.
int runMeasurement(const TaskOptions& options, StackHooks& stack, HostHooks& host);

// The same over our stand-ins of the platforms (standin_platform.h).
int runTask(const TaskOptions& options);

}  // namespace xcptask

#endif
