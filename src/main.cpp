// pellowin-backup.exe: one logical backup of one PostgreSQL database per run.
#include <exception>
#include <string>

#include "run.h"
#include "win32/console.h"
#include "win32/env.h"

int main() {
    pellowin::win32::suppressErrorDialogs();
    try {
        switch (pellowin::runBackupTool()) {
            case pellowin::RunOutcome::backupSucceeded:
                return 0;
            case pellowin::RunOutcome::backupFailed:
                // Task Scheduler and scripts see a failed backup as a failed run.
                return 1;
            case pellowin::RunOutcome::commandLineRejected:
                return 2;
        }
    } catch (const std::exception& error) {
        pellowin::win32::writeStdout(std::string("internal error: ") + error.what() + "\n");
    }
    return 1;
}
