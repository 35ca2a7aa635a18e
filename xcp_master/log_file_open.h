// Opening of the log files (--log DIR) as safely as the library opens its frame dump file: the
// folder may be one that others can write to, and the program may run with more rights than
// whoever planted a file there.
//
// The folder is reached as safe_output_path.h walks a path (a link on the way is followed only
// when it is ours or root's and lies below no folder that everyone may write to). Each log is
// opened in it without following a symbolic link in its own name, created with mode 0644 (less
// the umask) when it is missing, and refused when it is not a regular file,
// belongs to another user or has more than one link (a hard link planted beside another user's
// file). Only when every log has passed are they cut to length 0 and handed to their streams, so
// that a refusal leaves every file as it was.
#ifndef XCP_MASTER_LOG_FILE_OPEN_H
#define XCP_MASTER_LOG_FILE_OPEN_H

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace xcptask {

// Opens `dir`/name into each stream (closed before the call). True when all were opened; else
// false with `why` saying which file was refused and why ("logs/debug.log is a symbolic link,
// which is not followed"), every stream left closed and no file changed.
bool openLogFiles(const std::string& dir,
                  const std::vector<std::pair<std::string, std::ofstream*>>& logs,
                  std::string& why);

}  // namespace xcptask

#endif
