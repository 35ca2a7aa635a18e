// Emptying the ODT tables between tests.
#ifndef MEASLINK_TESTS_REGISTRATIONS_H
#define MEASLINK_TESTS_REGISTRATIONS_H

#include "xcp_daq/measlink.h"

namespace test_support {

// The entries themselves stay allocated and referenced by the library until the process ends,
// as registration intends; only the tables forget them.
inline void clearRegistrations() {
    for (xcpDAQList& list : appData.daqList) {
        list.odtEntries.clear();
        list.entriesByName.clear();
        list.odtInfo.clear();
    }
}

}  // namespace test_support

#endif
