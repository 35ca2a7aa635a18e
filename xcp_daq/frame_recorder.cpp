#include "xcp_daq/frame_recorder.h"

namespace measlink_internal {

std::atomic<bool> frameRecordingActive{false};

void recordFrame(const uint8_t*, std::size_t) {}

}  // namespace measlink_internal
