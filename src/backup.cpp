#include "backup.h"

#include "core/backup_plan.h"
#include "core/text.h"
#include "win32/clock.h"
#include "win32/console.h"
#include "win32/env.h"
#include "win32/fs.h"
#include "win32/process.h"
#include "win32/utf16.h"

namespace pellowin {

int makeBackup(const std::string& databaseName, const std::string& hostname,
               const std::string& backupPath, const std::string& backupName,
               std::int64_t excludeSchemas, std::int64_t suppressMessages) {
    // The password reaches pg_dump only through PGPASSWORD in the inherited
    // environment; it is never read, printed or put on the command line here.
    const LocalDate today = win32::localToday();
    const std::string target = backupFileName(backupPath, backupName, today);
    const std::string partial = partialFileName(target, win32::processId());
    const std::string program = pgDumpProgramPath(win32::tempFolder());
    const std::vector<std::string> arguments =
        pgDumpArguments(hostname, databaseName, partial, excludeSchemas);

    if (suppressMessages == 0) {
        std::vector<std::string> shown{program};
        shown.insert(shown.end(), arguments.begin(), arguments.end());
        win32::writeStdout(formatList(shown) + "\n");
    }

    // pg_dump reads its arguments through the ANSI code page: a character
    // outside it would arrive as a look-alike and name another file or database.
    for (const std::string& argument : arguments) {
        if (!win32::fitsAnsiCodePage(argument)) {
            win32::writeStdout(
                win32::cannotStart(program) + "the argument " + quote(argument) +
                " has characters that pg_dump cannot receive in the system's code page " +
                std::to_string(win32::ansiCodePage()) + ": \n");
            return 0;
        }
    }

    Expected<win32::ProcessResult> run = win32::runProcess(program, arguments);
    if (!run.ok()) {
        win32::writeStdout(run.error().message() + ": \n");
        return 0;
    }
    const win32::ProcessResult& outcome = run.value();
    if (outcome.exitCode != 0) {
        win32::deleteFileQuietly(partial);
        win32::writeStdout(exitStatusText(outcome.exitCode) + ": " + outcome.standardError + "\n");
        return 0;
    }
    if (Error replaced = win32::replaceFile(partial, target); replaced.failed()) {
        win32::writeStdout("cannot replace " + target +
                           " with the completed dump, which is kept at " + partial + ": " +
                           replaced.message() + "\n");
        return 0;
    }
    return 1;
}

}  // namespace pellowin
