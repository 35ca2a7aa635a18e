// --plot: the picture of a run, drawn at its end by measlink_plot (tools/plot/) from the run's
// MDF file. The program is looked for beside xcp_task (the build tree's tools/plot/ or the same
// directory), then on PATH; it is started directly, without a shell.
#ifndef OUTPUTS_RUN_PICTURE_H
#define OUTPUTS_RUN_PICTURE_H

#include <string>

namespace xcptask {

// True when measlink_plot drew the recording into the picture; otherwise error says why. With
// `pictureFd` (the picture opened by the caller, as safe_output_path.h opens outputs) the tool
// writes into that descriptor and `picture` only gives the kind (.png or .svg); with -1 the tool
// opens `picture` itself.
bool drawRunPicture(const std::string& recording, const std::string& picture, int pictureFd,
                    std::string& error);

}  // namespace xcptask

#endif
