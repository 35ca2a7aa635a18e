// Where measlink::openReadFrameData finds its replay file.
//
// The shipped path is fixed, "/specs/api_xcp_frame_daq_data.txt". Tests and tools that replay a
// file of their own (a recording taken from the frame dump file, for example) point the reader
// elsewhere with measlink_set_replay_path before they call openReadFrameData, so that nothing has
// to be written to the root file system.
#ifndef MEASLINK_REPLAY_H
#define MEASLINK_REPLAY_H

#include "xcp_daq/measlink.h"

extern "C" {
// Sets the path that the next opening of the replay file uses; null or an empty text restores the
// shipped path. A replay file that is open already stays open: it is read through once per
// loading of the library. Any thread.
MEASLINK_API void measlink_set_replay_path(const char* path) noexcept;
}

#endif
