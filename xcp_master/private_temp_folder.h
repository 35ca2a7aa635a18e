// A folder of this process's own for temporary files (the MDF file that --plot draws from when no
// --mdf is given): made by mkdtemp under $TMPDIR (else /tmp), so its name cannot be guessed and
// nobody else can enter it (mode 0700); its files are made new with O_EXCL; the files and the
// folder are removed when it goes.
#ifndef XCP_MASTER_PRIVATE_TEMP_FOLDER_H
#define XCP_MASTER_PRIVATE_TEMP_FOLDER_H

#include <string>
#include <vector>

#include "xcp_master/safe_output_path.h"

namespace xcptask {

class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    ~PrivateTempFolder() { remove(); }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Makes the folder PREFIX_XXXXXX; false with `why` set when it cannot.
    bool make(const std::string& prefix, std::string& why);
    // Creates `name` in it (mode 0600) and returns its descriptor (close-on-exec), or -1 with
    // `why` set.
    int createFile(const std::string& name, std::string& why);
    std::string pathOf(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // Removes the files made in it and the folder; nothing when it was not made.
    void remove();

private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> files_;
};

}  // namespace xcptask

#endif
