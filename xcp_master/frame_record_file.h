// --record FILE: the library records the frames into its frame dump file
// (/tmp/api_xcp_frame_daq_<pid>.txt, appended to); at the end this run's part of that file is
// moved to FILE.
//
// FILE is made (or found writable) before anything is measured, so that a folder that is missing
// or read-only is refused at once; it is opened as safe_output_path.h opens every output, and
// its folder is held from then on, so the frames are moved into the file that was checked. When the
// move fails, the error names the dump file, which then still holds the frames; a destination left
// half written is removed. A run that is killed leaves its dump file in /tmp: the next run with
// --record names every such file of the same user whose process has ended.
#ifndef XCP_MASTER_FRAME_RECORD_FILE_H
#define XCP_MASTER_FRAME_RECORD_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "xcp_master/safe_output_path.h"

namespace xcptask {

// The library's frame dump file of this process.
std::string frameDumpPathOfThisProcess();

// Frame dump files in `folder` (/tmp) of this user whose process no longer runs.
std::vector<std::string> orphanedFrameDumps(const std::string& folder = "/tmp");

class FrameRecordFile {
public:
    // Creates `destination` when it is missing (mode 0644 less the umask), or opens it for
    // writing without changing it. False with `error` set when it cannot be written.
    bool prepare(const std::string& destination, std::string& error);
    // Removes the destination that prepare created when nothing was recorded into it.
    void abandon();

    // Notes how much the dump file holds before this run records into it.
    void begin(const std::string& dumpPath);
    // Moves what this run recorded to the destination (renamed when the dump file was new,
    // else copied and the dump file cut back). False with `error` set when it cannot; the
    // error then says where the frames are.
    bool finish(std::string& error);
    // The same into `destination`, without prepare.
    bool finish(const std::string& destination, std::string& error) {
        destination_ = destination;
        return finish(error);
    }

private:
    std::string destination_;
    OutputFile file_;  // the destination and its folder, held from prepare on
    bool createdDestination_ = false;
    std::string dumpPath_;
    uint64_t sizeBefore_ = 0;
    bool existedBefore_ = false;
};

}  // namespace xcptask

#endif
