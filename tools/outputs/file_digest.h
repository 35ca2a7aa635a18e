// The SHA-256 of a file's content, so that an output can name exactly the description it was
// measured with.
#ifndef OUTPUTS_FILE_DIGEST_H
#define OUTPUTS_FILE_DIGEST_H

#include <string>

namespace xcptask {

// Lower-case hex, or an empty text when the file cannot be read or is no regular file.
std::string sha256OfFile(const std::string& path);

}  // namespace xcptask

#endif
