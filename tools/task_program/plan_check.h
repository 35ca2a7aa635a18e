// xcp_task --check and --strict: what a run would measure, told without a slave.
//
// The report lists per DAQ list its event channel and each signal's data type, conversion,
// unit and address, and the ODT layout when MAX_DTO is known (from the A2L file's IF_DATA XCP or
// --max-dto), then every named signal that is left out, with the spec file's FILE:LINE and why,
// and the other notes of the run.
#ifndef TASK_PROGRAM_PLAN_CHECK_H
#define TASK_PROGRAM_PLAN_CHECK_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "xcp_master/a2l_model.h"
#include "xcp_master/a2l_xcp_limits.h"
#include "xcp_master/measurement_plan.h"

namespace xcptask {

// Whether a message of the spec file check or of the plan tells of something named that will
// not be measured (a variable, a list or a section), as opposed to a note on how it is measured.
bool leavesSomethingOut(const std::string& message);

struct PlanReport {
    std::string specFile;
    std::string a2lFile;
    std::optional<A2lXcpLimits> layout;  // the ODT layout is shown only with it
    std::vector<std::string> leftOut;
    std::vector<std::string> notes;
};

// Writes the report; `plan` must have its ODTs laid out when report.layout is set.
void writePlanReport(std::ostream& out, const MeasurementPlan& plan, const A2lFile& a2l,
                     const PlanReport& report);

}  // namespace xcptask

#endif
