#include "backup.h"

#include <chrono>

#include "core/backup_plan.h"
#include "core/text.h"
#include "core/winpath.h"
#include "run_record.h"
#include "win32/clock.h"
#include "win32/env.h"
#include "win32/fs.h"
#include "win32/process.h"
#include "win32/sha256.h"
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

// The archive's line in the record, with the digest of what lies at `target`
// after the rename. A check that reads the archive back can hand its own
// digest of the file it read to archiveMade instead.
void recordArchive(RunRecord& record, const std::string& target, std::chrono::milliseconds took) {
    Expected<win32::FileDigest> digest = win32::sha256OfPath(target);
    if (!digest.ok()) {
        record.note(digest.error().message());
        return;
    }
    record.archiveMade(
        ArchiveFacts{target, digest.value().size, took.count(), digest.value().sha256});
}

}  // namespace

int makeBackup(const std::string& databaseName, const std::string& hostname,
               const std::string& backupPath, const std::string& backupName,
               std::int64_t excludeSchemas, RunRecord& record) {
    // The password reaches pg_dump only through PGPASSWORD in the inherited
    // environment; it is never printed or put on the command line here.
    if (Error refused = checkBackupName(backupName, databaseName); refused.failed()) {
        record.printFailure(refused.message() + "\n");
        return 0;
    }
    const LocalDate today = win32::localToday();
    const std::string target = backupFileName(backupPath, backupName, databaseName, today);
    const std::string partial = partialFileName(target, win32::processId());
    const std::string program = pgDumpProgramPath(win32::tempFolder());
    const std::vector<std::string> arguments =
        pgDumpArguments(hostname, databaseName, partial, excludeSchemas);

    record.inform(commandLineEcho(program, arguments) + "\n");

    // A target that itself ends like this run's partial file would be written
    // in place and deleted on failure.
    if (fileNamePart(partial) == fileNamePart(target)) {
        record.printFailure(
            win32::cannotStart(program) + "the backup file " + target +
            " has the name of this run's partial file; give another -backup-name: \n");
        return 0;
    }

    // pg_dump reads its arguments and its environment through the ANSI code
    // page: a character outside it would arrive as a look-alike and name
    // another file or database, or make another password.
    for (const std::string& argument : arguments) {
        if (!win32::fitsAnsiCodePage(argument)) {
            record.printFailure(
                win32::cannotStart(program) + "the argument " + quote(argument) +
                " has characters that pg_dump cannot receive in the system's code page " +
                std::to_string(win32::ansiCodePage()) + ": \n");
            return 0;
        }
    }
    if (const std::optional<std::string> password = win32::getEnv("PGPASSWORD");
        password && !win32::fitsAnsiCodePage(*password)) {
        record.printFailure(
            win32::cannotStart(program) +
            "the value of PGPASSWORD has characters that pg_dump cannot receive in the "
            "system's code page " +
            std::to_string(win32::ansiCodePage()) + ": \n");
        return 0;
    }

    removeEarlierPartials(target);

    const auto dumpStarted = std::chrono::steady_clock::now();
    Expected<win32::ProcessResult> run = win32::runProcess(program, arguments);
    const auto dumpTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - dumpStarted);
    if (!run.ok()) {
        record.printFailure(run.error().message() + ": \n");
        return 0;
    }
    const win32::ProcessResult& outcome = run.value();
    if (outcome.exitCode != 0) {
        win32::deleteFileQuietly(partial);
        record.printFailure(exitStatusText(outcome.exitCode) + ": " + outcome.standardError + "\n");
        return 0;
    }
    if (Error replaced = win32::replaceFile(partial, target); replaced.failed()) {
        record.printFailure("cannot replace " + target +
                            " with the completed dump, which is kept at " + partial + ": " +
                            replaced.message() + "\n");
        return 0;
    }
    // What pg_dump said of a good dump (warnings) goes to the log only.
    if (!outcome.standardError.empty()) record.note(outcome.standardError);
    recordArchive(record, target, dumpTook);
    return 1;
}

}  // namespace pellowin
