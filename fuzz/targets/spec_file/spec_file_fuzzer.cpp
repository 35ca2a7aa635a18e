// Spec files through the reader. The bytes are written to an in-memory file that the reader
// opens by its /proc path, as it opens any spec file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/standin/tovrix_standin.h"
#include "xcp_daq/measlink.h"

namespace {

int specFile = -1;
std::string specPath;

void forgetLists() {
    for (xcpDAQList& list : appData.daqList) {
        list.tvxVars.clear();
        list.variableNames.names.clear();
    }
    appData.daqCount = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static measlink link;
    specFile = ::memfd_create("spec_file_fuzzer", 0);
    specPath = "/proc/self/fd/" + std::to_string(specFile);
    // Exercise the messages too: they go to a log that nobody reads.
    appData.logFile.open("/dev/null");
    appData.loggingEnabled = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (specFile < 0 || ::ftruncate(specFile, 0) != 0) return 0;
    if (size > 0 && ::pwrite(specFile, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    measlink::readSpecs(specPath.c_str());
    for (int list = 0; list < MAX_NUMBER_DAQ_LISTS; ++list) {
        for (int i = 0; i < measlink::getNumOfCVars(list); ++i) {
            const tvxVarInfo* record = measlink::getTvxVarVecPtr(list, i);
            if (record->varName[sizeof record->varName - 1] != '\0') __builtin_trap();
        }
    }
    if (Registered_name[sizeof Registered_name - 1] != '\0') __builtin_trap();
    forgetLists();
    // The host stand-in lists every line-reader call; millions of inputs would fill memory.
    tovrix_standin::clear_calls();
    return 0;
}
