// --plot: the picture of a run, drawn at its end by measlink_plot (tools/plot/) from the run's
// MDF file. The program is looked for beside xcp_task (the build tree's tools/plot/ or the same
// directory), then on PATH; it is started directly, without a shell.
#ifndef OUTPUTS_RUN_PICTURE_H
#define OUTPUTS_RUN_PICTURE_H

#include <string>

namespace xcptask {

// True when measlink_plot drew the recording into the picture; otherwise error says why.
bool drawRunPicture(const std::string& recording, const std::string& picture, std::string& error);

}  // namespace xcptask

#endif
