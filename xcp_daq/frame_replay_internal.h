// The replay path as the library holds it; not exported, for white-box tests.
#ifndef MEASLINK_FRAME_REPLAY_INTERNAL_H
#define MEASLINK_FRAME_REPLAY_INTERNAL_H

#include <string>

namespace measlink_internal {

// The path that the next opening of the replay file uses (measlink_set_replay_path sets it).
std::string replayFilePath();

}  // namespace measlink_internal

#endif
