// The registry of process-wide state and the one reset that runs it; the clearing of the model
// for tests.
#include "xcp_daq/process_state.h"

#include <algorithm>
#include <iterator>

#include "xcp_daq/measlink_internal.h"

namespace measlink_internal {

namespace {

// Constant-initialised, so that they are ready before the first registration in any unit's
// dynamic initialisation. Written only during static initialisation, which is single-threaded.
constinit ProcessStateReset* first = nullptr;
constinit ProcessStateReset* last = nullptr;

}  // namespace

ProcessStateReset::ProcessStateReset(Function reset) noexcept : reset_(reset) {
    if (last == nullptr) {
        first = this;
    } else {
        last->next_ = this;
    }
    last = this;
}

void ProcessStateReset::resetAll() {
    for (ProcessStateReset* entry = first; entry != nullptr; entry = entry->next_) entry->reset_();
}

void resetProcessState() { ProcessStateReset::resetAll(); }

void clearSpecContent() {
    for (xcpDAQList& list : appData.daqList) {
        list.daqName.clear();
        list.resource.clear();
        list.triggerName.clear();
        list.variableNames.names.clear();
        list.tvxVars.clear();
    }
    appData.daqCount = 0;
    appData.registeredName.clear();
    std::fill(std::begin(Registered_name), std::end(Registered_name), '\0');
    appData.xcpServerHost.clear();
    appData.xcpServerPort = 0;
    appData.a2lFileName.clear();
    appData.a2lFilePath.clear();
    appData.specFileName.clear();
    appData.specFilePath.clear();
}

void clearModelTables() {
    for (xcpDAQList& list : appData.daqList) {
        list.odtInfo.clear();
        list.odtEntries.clear();
        list.entriesByName.clear();
    }
}

}  // namespace measlink_internal
