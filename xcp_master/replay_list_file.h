// With --record, the measurement list of the replay tool is written beside the recording
// (FILE.measurements): every registered measurement as the decoder was given it, and the run's
// time base, so that `measlink_replay FILE` decodes the recording into the values of the run.
#ifndef XCP_MASTER_REPLAY_LIST_FILE_H
#define XCP_MASTER_REPLAY_LIST_FILE_H

#include <ctime>
#include <optional>
#include <string>

#include "xcp_master/measurement_plan.h"

namespace xcptask {

// Where the replay tool looks for the measurement list of a recording.
std::string replayListPathFor(const std::string& recordingPath);

// "SECONDS.NNNNNNNNN", as the replay tool's --time-base takes it.
std::string timeBaseText(const timespec& timeBase);

// The list's text: a comment header, the time base when it is known, then one line per entry in
// ODT and entry order, the order of registration.
std::string replayListText(const MeasurementPlan& plan, const std::optional<timespec>& timeBase);

// Writes the text to `path`; false with `error` set when it cannot.
// `appendix`: further lines written after the list's own (the outputs' descriptions).
bool writeReplayList(const std::string& path, const MeasurementPlan& plan,
                     const std::optional<timespec>& timeBase, std::string& error,
                     const std::string& appendix = "");

}  // namespace xcptask

#endif
