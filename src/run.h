// The run driver: command line, then the three stages in order.
#pragma once

namespace pellowin {

class RunRecord;

enum class RunOutcome {
    backupSucceeded,
    backupFailed,
    commandLineRejected,  // a parse error or a request for help; no stage ran
};

// One whole run of the program, from the process's own command line; its lines
// go through `record`.
RunOutcome runBackupTool(RunRecord& record);

}  // namespace pellowin
