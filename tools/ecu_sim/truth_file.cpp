#include "tools/ecu_sim/truth_file.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "xcp_master/safe_output_path.h"

namespace ecusim {

TruthFile::~TruthFile() { close(); }

bool TruthFile::open(const std::string& path, std::string& error) {
    close();
    xcptask::OutputRefusal refusal;
    const int fd = xcptask::openOutputFile(path, {}, refusal);
    if (fd < 0) {
        error = refusal.after("cannot write the truth file");
        return false;
    }
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        error = "cannot write the truth file " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    failed_ = std::fputs("# ecu_time_ns,host_time_ns\n", file_) < 0;
    return true;
}

void TruthFile::add(uint64_t ecuTimeNs, int64_t hostTimeNs) {
    if (file_ == nullptr) return;
    if (std::fprintf(file_, "%" PRIu64 ",%" PRId64 "\n", ecuTimeNs, hostTimeNs) < 0) failed_ = true;
}

bool TruthFile::close() {
    if (file_ == nullptr) return !failed_;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace ecusim
