// The run's input files, the spec file and the A2L file: each read once and whole, bounded
// (xcp_master/local_file_read.h: a regular file or a pipe, never a device), with a stop honoured
// while a pipe is waited for. A file that cannot be read ends the run with the configuration
// code and a message that names it as the user gave it.
#ifndef TASK_PROGRAM_INPUT_FILES_H
#define TASK_PROGRAM_INPUT_FILES_H

#include <cstdint>
#include <string>

#include "xcp_master/stop_request.h"

namespace xcptask {

struct InputFile {
    std::string path;
    std::string what;  // "the spec file ecu.spc", "the A2L file x.a2l that the spec file ..."
};

// The file's text; throws RunError ("cannot read WHAT: why") or StopRequested.
std::string readInputFile(const InputFile& file, uint64_t limit, const StopCheck& stop);

// The spec file, read once: its text for the run's own check, and a path that the library's
// reader can open and read again: the file itself, or, for a pipe, a copy in a private folder
// that goes with this object. A spec file that is refused is also told to the debug log, with
// the library reader's own line for a file it cannot open.
class SpecFileInput {
public:
    SpecFileInput(const std::string& path, const StopCheck& stop);
    ~SpecFileInput();
    SpecFileInput(const SpecFileInput&) = delete;
    SpecFileInput& operator=(const SpecFileInput&) = delete;

    const std::string& text() const { return text_; }
    const std::string& readablePath() const { return readable_; }

private:
    std::string text_;
    std::string readable_;
    std::string copyFolder_;  // "" unless the file came from a pipe
};

}  // namespace xcptask

#endif
