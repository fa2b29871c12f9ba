// The run driver: command line, then the three stages in order.
#pragma once

#include "run_record.h"

namespace pellowin {

// One whole run of the program, from the process's own command line; its lines
// go through `record`.
RunOutcome runBackupTool(RunRecord& record);

}  // namespace pellowin
