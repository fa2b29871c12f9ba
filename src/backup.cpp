#include "backup.h"

#include "core/backup_plan.h"
#include "core/text.h"
#include "core/winpath.h"
#include "verify.h"
#include "win32/clock.h"
#include "win32/console.h"
#include "win32/env.h"
#include "win32/fs.h"
#include "win32/process.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

// Removes what earlier runs left of `target`: a dump killed half-way or a
// completed one whose rename failed. Only the partial names made for this
// target go; nothing else in the folder is touched.
void removeEarlierPartials(const std::string& target) {
    const std::string_view name = fileNamePart(target);
    const std::string folder = target.substr(0, target.size() - name.size());
    Expected<std::vector<std::string>> listed = win32::listFolder(folder);
    if (!listed.ok()) return;
    for (const std::string& entry : listed.value()) {
        if (isPartialFileNameOf(entry, name)) win32::deleteFileQuietly(folder + entry);
    }
}

}  // namespace

BackupResult makeBackup(const std::string& databaseName, const std::string& hostname,
                        const std::string& backupPath, const std::string& backupName,
                        std::int64_t excludeSchemas, std::int64_t suppressMessages) {
    // The password reaches pg_dump only through PGPASSWORD in the inherited
    // environment; it is never printed or put on the command line here.
    if (Error refused = checkBackupName(backupName, databaseName); refused.failed()) {
        win32::writeStdout(refused.message() + "\n");
        return 0;
    }
    const LocalDate today = win32::localToday();
    const std::string target = backupFileName(backupPath, backupName, databaseName, today);
    const std::string partial = partialFileName(target, win32::processId());
    const std::string program = toolProgramPath(win32::tempFolder(), kPgDumpProgram);
    const std::vector<std::string> arguments =
        pgDumpArguments(hostname, databaseName, partial, excludeSchemas);

    if (suppressMessages == 0) win32::writeStdout(commandLineEcho(program, arguments) + "\n");

    // A target that itself ends like this run's partial file would be written
    // in place and deleted on failure.
    if (fileNamePart(partial) == fileNamePart(target)) {
        win32::writeStdout(
            win32::cannotStart(program) + "the backup file " + target +
            " has the name of this run's partial file; give another -backup-name: \n");
        return 0;
    }

    // pg_dump reads its arguments and its environment through the ANSI code
    // page: a character outside it would arrive as a look-alike and name
    // another file or database, or make another password.
    for (const std::string& argument : arguments) {
        if (!win32::fitsAnsiCodePage(argument)) {
            win32::writeStdout(
                win32::cannotStart(program) + "the argument " + quote(argument) +
                " has characters that pg_dump cannot receive in the system's code page " +
                std::to_string(win32::ansiCodePage()) + ": \n");
            return 0;
        }
    }
    if (const std::optional<std::string> password = win32::getEnv("PGPASSWORD");
        password && !win32::fitsAnsiCodePage(*password)) {
        win32::writeStdout(
            win32::cannotStart(program) +
            "the value of PGPASSWORD has characters that pg_dump cannot receive in the "
            "system's code page " +
            std::to_string(win32::ansiCodePage()) + ": \n");
        return 0;
    }

    removeEarlierPartials(target);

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
    // Held from before pg_restore reads it until it is renamed: what was
    // verified and hashed is what is published.
    Expected<win32::UniqueHandle> held = win32::openFinishedFile(partial);
    if (!held.ok()) {
        win32::deleteFileQuietly(partial);
        win32::writeStdout(held.error().message() + "\n");
        return 0;
    }
    Expected<ArchiveVerification> verified = verifyArchive(
        toolProgramPath(win32::tempFolder(), kPgRestoreProgram), partial, held.value().get());
    if (!verified.ok()) {
        held.value().reset();
        win32::deleteFileQuietly(partial);
        win32::writeStdout(verified.error().message() + "\n");
        return 0;
    }
    if (Error replaced = win32::replaceHeldFile(held.value().get(), partial, target);
        replaced.failed()) {
        win32::writeStdout("cannot replace " + target +
                           " with the completed dump, which is kept at " + partial + ": " +
                           replaced.message() + "\n");
        return 0;
    }
    return {1, std::move(verified).value()};
}

}  // namespace pellowin
