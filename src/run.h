// The run driver: command line, then the three stages in order.
#pragma once

namespace pellowin {

enum class RunOutcome {
    backupSucceeded,
    backupFailed,
    commandLineRejected,  // a parse error or a request for help; no stage ran
};

// One whole run of the program, from the process's own command line.
RunOutcome runBackupTool();

}  // namespace pellowin
