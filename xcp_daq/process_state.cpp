// The registry of process-wide state and the one reset that runs it.
#include "xcp_daq/process_state.h"

#include "xcp_daq/measlink_internal.h"

namespace measlink_internal {

namespace {

// Constant-initialised, so that they are ready before the first registration in any unit's
// dynamic initialisation. Written only during static initialisation, which is single-threaded.
constinit ProcessStateReset* first = nullptr;
constinit ProcessStateReset* last = nullptr;

}  // namespace

ProcessStateReset::ProcessStateReset(const char* unit, Function reset) noexcept
    : unit_(unit), reset_(reset) {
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

std::vector<std::string> ProcessStateReset::units() {
    std::vector<std::string> names;
    for (const ProcessStateReset* entry = first; entry != nullptr; entry = entry->next_) {
        names.emplace_back(entry->unit_);
    }
    return names;
}

void resetProcessState() { ProcessStateReset::resetAll(); }

}  // namespace measlink_internal
