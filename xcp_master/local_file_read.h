// Reads a whole local input file (a spec file, an A2L file) into memory, bounded.
//
// Accepted: a regular file, and a pipe (a FIFO, or `<(zcat ecu.a2l.gz)`), which is read as it is
// written. Refused before a byte is read: a character device (/dev/zero would never end), a block
// device, a directory, a socket. A file larger than the limit is refused: a regular one by its
// size at once, a pipe as soon as more than the limit has come. A pipe that nobody writes (or
// that is written slowly) is waited for in slices of kStopPollSlice with the StopCheck asked
// between them, so that a stop ends the read within one slice; a regular file is read in large
// chunks with the check asked between them.
#ifndef XCP_MASTER_LOCAL_FILE_READ_H
#define XCP_MASTER_LOCAL_FILE_READ_H

#include <cstdint>
#include <string>

#include "xcp_master/stop_request.h"

namespace xcptask {

// A spec file is a few dozen lines; a megabyte is far beyond any real one.
inline constexpr uint64_t kSpecFileLimit = uint64_t{1} << 20;
// A2L files of large ECUs reach a few hundred megabytes.
inline constexpr uint64_t kA2lFileLimit = uint64_t{2} << 30;

struct LocalFile {
    std::string text;
    bool pipe = false;  // read from a pipe: it cannot be read again
};

// Reads the file at `path` into `file`. Returns "" when it was read, else why it cannot be
// ("No such file or directory", "it is a directory", "it is a character device, not a regular
// file or a pipe", "it is larger than 1 MiB"). Throws StopRequested when `stop` (which may be
// empty) says so during the read.
std::string readLocalFile(const std::string& path, uint64_t limit, const StopCheck& stop,
                          LocalFile& file);

// "1 MiB", "2 GiB", "1500 bytes": a limit as the messages name it.
std::string byteLimitText(uint64_t bytes);

}  // namespace xcptask

#endif
