// The one way the programs open a file they write (logs, outputs, recordings, pictures, the
// simulator's files), for folders where another user may have planted something: /tmp, a shared
// folder, a folder of theirs. The program may run with more rights than whoever planted it.
//
// The path is walked a component at a time, each folder held by a descriptor, so that no name is
// looked up twice. A symbolic link among the folders is followed only when it is ours or root's
// and no folder on the way to it is one that everyone may write to with the sticky bit (/tmp):
// what the kernel's protected-symlink rule guards, and stricter, since the rule is off on many
// machines. The last component is never followed when it is a link; a user's own linked output
// folder keeps working. The file itself is created (mode less the umask) or, when it is there
// already, taken only when it is a regular file of ours with one link (a FIFO of ours where the
// caller allows it); O_NONBLOCK keeps a planted FIFO from holding the program in open().
//
// Standard library and POSIX only: the simulator and the MDF writer use it too.
#ifndef XCP_MASTER_SAFE_OUTPUT_PATH_H
#define XCP_MASTER_SAFE_OUTPUT_PATH_H

#include <sys/types.h>

#include <string>

namespace xcptask {

// Why a path was refused.
struct OutputRefusal {
    int error = 0;        // errno of the failing call, or of the refusal (ELOOP, EPERM...)
    std::string where;    // the path as given, or the part of it that was refused
    std::string problem;  // "is a symbolic link, which is not followed"; empty for an OS error

    // "where: strerror" or "where problem".
    std::string sentence() const;
    // `doing` and the sentence: "cannot write the recording /x/r.rec: No such file or
    // directory", "cannot write the recording: /x/r.rec is a symbolic link, which is not
    // followed".
    std::string after(const std::string& doing) const;
};

struct OutputOptions {
    mode_t mode = 0644;      // for a new file, less the umask
    bool exclusive = false;  // the file must be new (O_EXCL)
    bool truncate = true;    // an existing file is cut to length 0 once it has passed
    bool append = false;     // O_APPEND
    bool allowFifo = false;  // a FIFO of ours is taken too (a reader streaming the output)
    const char* noun = "a file written here";  // in "has 2 hard links; NOUN must have one"
};

// Opens the folder `path` (O_PATH), following links only as above; with `create`, missing
// folders are made (mode 0777 less the umask). -1 with `refusal` set when it cannot.
int openOutputFolder(const std::string& path, bool create, OutputRefusal& refusal);

// Opens the folder that holds `path`'s last component and gives that component in `name`.
int openFolderOf(const std::string& path, std::string& name, OutputRefusal& refusal);

// Opens `name` in the folder for writing as described above; `shown` names it in a refusal.
// The descriptor is close-on-exec and blocking. -1 with `refusal` set when it is refused.
// `created`, when given, says whether the file was made by this call.
int openOutputAt(int folderFd, const std::string& name, const std::string& shown,
                 const OutputOptions& options, OutputRefusal& refusal, bool* created = nullptr);

// Both steps for a whole path.
int openOutputFile(const std::string& path, const OutputOptions& options, OutputRefusal& refusal);

// A file opened by the rule, with the folder that holds it, so that it can be removed or replaced
// later without a second lookup of the path. Closes what it holds when it goes.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, const OutputOptions& options, OutputRefusal& refusal);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor over; the folder stays held.
    int release();
    // Whether open() made the file (it was not there before).
    bool created() const { return created_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor (if still held) and removes the file from its folder.
    bool remove();
    // Renames `from` over the file, in its folder; false with errno set when it cannot.
    bool replaceWith(const std::string& from);
    // Opens the file again for writing, cut to length 0, by the same rule.
    int reopen(const OutputOptions& options, OutputRefusal& refusal);
    void close();

private:
    int folder_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string path_;
    bool created_ = false;
};

}  // namespace xcptask

#endif
