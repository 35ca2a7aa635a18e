// The process-wide DAQ list model and the small operations of the measlink facade.
#include "xcp_daq/measlink.h"

#include <stdexcept>

#include "xcp_daq/decode_plan.h"
#include "xcp_daq/measlink_internal.h"

std::mutex XCPDAQAppData_mutex;
xcpDAQAppData appData{};

namespace {
// Set by the first construction of a measlink object; tested and set only under
// XCPDAQAppData_mutex, never cleared, so appData is initialised once per process.
bool XCPDAQ_AppDataInit = false;

bool isDaqListNumber(int daqList) { return daqList >= 0 && daqList < MAX_NUMBER_DAQ_LISTS; }

template <typename Container>
void emptyAndRelease(Container& container) {
    Container().swap(container);
}
}  // namespace

measlink::measlink() {
    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    if (XCPDAQ_AppDataInit) return;
    // Set before the reservations: if one throws, initialisation is not tried again.
    XCPDAQ_AppDataInit = true;
    appData.daqCount = 0;
    appData.loggingEnabled = false;
    for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) {
        xcpDAQList& list = appData.daqList[i];
        list.reserved2 = 0;
        list.reserved1 = 0;
        list.daqListNumber = i + 1;
        list.variableNames.names.reserve(RESERVE_MEASUREMENT_ATTR_LISTS);
        list.tvxVars.reserve(RESERVE_TOVRIX_VAR);
    }
    appData.measurementNames.reserve(RESERVE_MEASUREMENTS);
}

// Besides the variable names, variable records and position map, the ODT summaries and the name
// map are emptied too: a configuration registered again afterwards must start from fresh entry
// counts and must not reach entries of the old one. The entries and their host records stay
// allocated (other code may still hold pointers to them).
// A worker that this object started is stopped first: it reads the tables emptied below, and
// destroying its joinable thread would end the process.
measlink::~measlink() {
    measlink_internal::stopWorkerStartedBy(this);
    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    for (xcpDAQList& list : appData.daqList) {
        if (!list.variableNames.names.empty()) emptyAndRelease(list.variableNames.names);
        if (!list.odtEntries.empty()) list.odtEntries.clear();
        if (!list.tvxVars.empty()) emptyAndRelease(list.tvxVars);
        list.odtInfo.clear();
        list.entriesByName.clear();
    }
}

int measlink::cleanup() { return 1; }

int measlink::getNumberDAQLists() { return MAX_NUMBER_DAQ_LISTS; }

int measlink::getNumberSTIMList() { return 4; }

// The decode plan is built from the finished tables before the flag lets the worker decode, and
// withdrawn before the tables may change again.
void measlink::enableDAQProcessing() {
    measlink_internal::publishDecodePlan();
    daqProcessingFlag.store(true);
}

void measlink::disableDAQProcessing() {
    daqProcessingFlag.store(false);
    measlink_internal::withdrawDecodePlan();
}

int measlink::getNumOfCVars(int daqList) {
    if (!isDaqListNumber(daqList)) return 0;
    return static_cast<int>(appData.daqList[daqList].tvxVars.size());
}

tvxVarInfo* measlink::getTvxVarVecPtr(int daqList, int index) {
    if (!isDaqListNumber(daqList)) return nullptr;
    // A negative index becomes a huge one, which at() refuses like any other out-of-range index.
    return &appData.daqList[daqList].tvxVars.at(static_cast<std::size_t>(index));
}
