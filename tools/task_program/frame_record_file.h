// --record FILE: the library records the frames into its frame dump file
// (/tmp/api_xcp_frame_daq_<pid>.txt, appended to); at the end this run's part of that file is
// moved to FILE.
#ifndef TASK_PROGRAM_FRAME_RECORD_FILE_H
#define TASK_PROGRAM_FRAME_RECORD_FILE_H

#include <cstdint>
#include <string>

namespace xcptask {

// The library's frame dump file of this process.
std::string frameDumpPathOfThisProcess();

class FrameRecordFile {
public:
    // Notes how much the dump file holds before this run records into it.
    void begin(const std::string& dumpPath);
    // Moves what this run recorded to `destination` (renamed when the dump file was new,
    // else copied and the dump file cut back). False with `error` set when it cannot.
    bool finish(const std::string& destination, std::string& error);

private:
    std::string dumpPath_;
    uint64_t sizeBefore_ = 0;
    bool existedBefore_ = false;
};

}  // namespace xcptask

#endif
