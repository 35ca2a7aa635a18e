// The frame dump file, the closing of the debug log and the ODT table log, and the diagnostic
// dump of the loaded configuration into the debug log.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "xcp_daq/frame_recorder.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/owner_only_file.h"
#include "xcp_daq/path_diagnostics.h"

namespace {

std::string frameDumpPath() {
    return "/tmp/api_xcp_frame_daq_" + std::to_string(::getpid()) + ".txt";
}

bool streamUsable(const std::ofstream& stream) { return !stream.fail() && stream.is_open(); }

using measlink_internal::Category;
using measlink_internal::Flush;
using measlink_internal::Level;

// One whole line of the debug log, flushed.
void logLine(Level level, const std::string& text) {
    measlink_internal::toDebugLog(level, Category::Configuration, text + "\n", Flush::Yes);
}

void closeStream(std::ofstream& stream) {
    // close() sets the fail flag itself when the close fails; nothing else is to be done then.
    stream.close();
}

}  // namespace

int measlink::startlog() { return 0; }

void measlink::stoplog() {
    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    if (!appData.loggingEnabled) return;
    if (streamUsable(appData.odtTableFile)) {
        appData.odtTableFile << "---------" << std::endl;
        closeStream(appData.odtTableFile);
    }
    if (streamUsable(appData.logFile)) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[64] = "";
        std::size_t stampLength = 0;
        if (::localtime_r(&now, &local) != nullptr) {
            stampLength = std::strftime(stamp, sizeof stamp, "%d-%m-%Y %H-%M-%S", &local);
        }
        // The leading line end puts the words at the start of a line even when the last
        // message before them did not end its own.
        measlink_internal::toDebugLog(Level::Info, Category::Configuration,
                                      "\nStopped Logging" + std::string(stamp, stampLength) + "\n",
                                      Flush::Yes);
        closeStream(appData.logFile);
    }
    appData.loggingEnabled = false;
}

// The file's name is predictable and /tmp is writable by everyone, so it is opened the safe way
// (no symbolic link, created 0600, only a regular file of our own with one link, close-on-exec).
// While it is open, the frames that the intake queues are recorded into it as replay records,
// through a descriptor of the recorder's own; the stream stays free for the host task's use.
bool measlink::openFrameDataDump() {
    if (appData.frameDumpFile.is_open()) return true;
    const std::string path = frameDumpPath();
    const int fd = measlink_internal::openOwnerOnlyAppendFile(path.c_str());
    if (fd < 0) {
        appData.frameDumpFile.setstate(std::ios_base::failbit);
        return false;
    }
    const int recorderFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (recorderFd < 0) {
        ::close(fd);
        appData.frameDumpFile.setstate(std::ios_base::failbit);
        return false;
    }
    if (!measlink_internal::adoptAppendDescriptor(appData.frameDumpFile, fd)) {
        ::close(recorderFd);
        return false;
    }
    // An open dump file that records nothing would lose the frames silently, so it is refused.
    if (!measlink_internal::startFrameRecording(recorderFd)) {
        appData.frameDumpFile.close();
        appData.frameDumpFile.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

bool measlink::closeFrameDataDump() {
    // The recorder goes first: every frame it accepted is in the file before the stream closes.
    const auto counts = measlink_internal::stopFrameRecording();
    if (appData.frameDumpFile.is_open()) closeStream(appData.frameDumpFile);
    if (counts && measlink_internal::debugLogEnabled()) {
        if (counts->writeFailed) {
            logLine(Level::Error,
                    "Frame dump: a write failed; the file ends at its last whole record");
        }
        if (counts->dropped > 0) {
            logLine(Level::Warning,
                    "Frame dump: " + std::to_string(counts->dropped) + " frames not recorded");
        }
    }
    return true;
}

void measlink::dumpInfo() {
    if (!measlink_internal::debugLogEnabled()) return;
    logLine(Level::Debug, appData.specFileName);
    logLine(Level::Debug, appData.specFilePath);
    logLine(Level::Debug, "DAQ Count " + std::to_string(appData.daqCount));
    logLine(Level::Debug, "Server IP/Host Name: " + appData.xcpServerHost +
                              " Port: " + std::to_string(appData.xcpServerPort));
    logLine(Level::Debug, "FilePath: " + appData.specFilePath);
    logLine(Level::Debug, "specFileName " + appData.specFileName);
    for (const xcpDAQList& list : appData.daqList) {
        logLine(Level::Debug, " DAQ Name    : " + list.daqName + " ");
        logLine(Level::Debug, " DAQ Resource: " + list.resource + " ");
        logLine(Level::Debug, " DAQ TriggerName : " + list.triggerName + " ");
        logLine(Level::Debug, " MeasureMent List information: ");
    }
    // After the configuration, what the measurement path refused or lost so far.
    logLine(Level::Info, measlink_internal::pathCountsLine());
}
