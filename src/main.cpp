// pellowin-backup.exe: one logical backup of one PostgreSQL database per run.
#include <exception>
#include <string>

#include "run.h"
#include "run_record.h"
#include "win32/env.h"
#include "win32/sha256.h"

namespace {

int exitStatusOf(pellowin::RunOutcome outcome) {
    switch (outcome) {
        case pellowin::RunOutcome::backupSucceeded:
            return 0;
        case pellowin::RunOutcome::backupFailed:
            // Task Scheduler and scripts see a failed backup as a failed run.
            return 1;
        case pellowin::RunOutcome::commandLineRejected:
            return 2;
    }
    return 1;
}

}  // namespace

int main() {
    pellowin::win32::suppressErrorDialogs();
    pellowin::win32::loadLibrariesFromSystemFolderOnly();
    // Before any thread of ours starts a program (see loadHashProvider).
    pellowin::win32::loadHashProvider();
    pellowin::RunRecord record;
    pellowin::RunOutcome outcome = pellowin::RunOutcome::backupFailed;
    try {
        outcome = pellowin::runBackupTool(record);
    } catch (const std::exception& error) {
        record.printFailure(std::string("internal error: ") + error.what() + "\n");
    }
    const int exitStatus = exitStatusOf(outcome);
    record.finish(outcome, exitStatus);
    return exitStatus;
}
