// Opening of a file with a predictable name in a directory that others can write to (/tmp).
#ifndef MEASLINK_OWNER_ONLY_FILE_H
#define MEASLINK_OWNER_ONLY_FILE_H

#include <fstream>

namespace measlink_internal {

// Opens `path` for appending, creating it with mode 0600, and returns the descriptor, or -1 with
// errno set. Refuses a symbolic link in the last component (ELOOP), anything but a regular file
// (EINVAL), a file that another user owns (EPERM) and a file with more than one link (EMLINK: a
// hard link planted beside a file of ours). The descriptor is close-on-exec and blocking.
int openOwnerOnlyAppendFile(const char* path);

// Makes `stream` write to `fd` in append mode, taking over the descriptor (closed with the
// stream), and clears the stream's state flags. The stream must be closed. On failure the
// descriptor is closed, the stream's fail flag set and false returned.
bool adoptAppendDescriptor(std::ofstream& stream, int fd);

}  // namespace measlink_internal

#endif
