// The measurement library's process state from inside, for the white-box tests that link the
// measlink_testing archive: besides what MeasurementLibraryState covers, the path's counts and
// sample-time state, the decode plan, the clock correlation, the frame recorder and the model's
// registration tables.
#ifndef MEASLINK_TESTS_STATE_MEASUREMENT_PATH_H
#define MEASLINK_TESTS_STATE_MEASUREMENT_PATH_H

#include <gtest/gtest.h>

#include "tests/support/state_measlink.h"
#include "xcp_daq/frame_recorder.h"
#include "xcp_daq/measlink_internal.h"

namespace test_support {

struct MeasurementPathState {
    static void reset() {
        measlink_internal::stopFrameRecording();
        closeAndClear(appData.frameDumpFile);
        MeasurementLibraryState::reset();
        measlink_internal::resetProcessState();
        measlink_internal::clearModelTables();
    }

    static void check() {
        MeasurementLibraryState::check();
        EXPECT_FALSE(measlink_internal::frameRecordingActive.load()) << "a recording still runs";
    }
};

}  // namespace test_support

#endif
