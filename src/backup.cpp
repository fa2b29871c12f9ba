#include "backup.h"

#include <chrono>
#include <optional>

#include "core/backup_plan.h"
#include "core/globals_plan.h"
#include "core/password_sources.h"
#include "core/path_limit.h"
#include "core/run_log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "globals.h"
#include "install.h"
#include "run_record.h"
#include "streamed_verify.h"
#include "verify.h"
#include "win32/clock.h"
#include "win32/env.h"
#include "win32/file_identity.h"
#include "win32/fs.h"
#include "win32/held_file.h"
#include "win32/password_file.h"
#include "win32/process.h"
#include "win32/random.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

// How many names the run tries for its partial file: a random name is taken
// only by someone who made it first, so this many tries fail only when the
// folder cannot take a new file at all.
constexpr int kPartialNameTries = 16;

// Removes what earlier runs left of `target`: a dump killed half-way or a
// completed one whose rename failed. Only the partial names made for this
// target go, never `ownPartial`, and only files, each opened as it is and
// deleted through its own handle: a link of such a name is left as it is
// (and said in the log), so what it leads to is never touched. A partial
// another run still holds cannot be deleted and is passed over.
void removeEarlierPartials(const std::string& target, const std::string& ownPartial,
                           RunRecord& record) {
    const std::string_view name = fileNamePart(target);
    const std::string folder = target.substr(0, target.size() - name.size());
    Expected<std::vector<std::string>> listed = win32::listFolder(folder);
    if (!listed.ok()) return;
    for (const std::string& entry : listed.value()) {
        if (!isPartialFileNameOf(entry, name) || entry == fileNamePart(ownPartial)) continue;
        Expected<win32::OpenedEntry> opened = win32::openFolderEntry(folder, entry);
        if (!opened.ok()) continue;
        if (opened.value().kind() == win32::EntryKind::link)
            record.note(opened.value().path() + " is a link; left as it is\n");
        else if (opened.value().kind() == win32::EntryKind::file)
            (void)win32::deleteOpenedEntry(opened.value());
    }
}

// What pg_dump would receive altered through the ANSI code page, named as the
// user gave it: the option and its value, the backup file, or PGPASSWORD
// (never its value). The other arguments are ASCII.
std::optional<std::string> codePageRefusal(const std::string& hostname,
                                           const std::string& databaseName,
                                           const std::string& target, const std::string& partial) {
    if (!win32::fitsAnsiCodePage(hostname)) return "-hostname " + quote(hostname);
    if (!win32::fitsAnsiCodePage(databaseName)) return "-database " + quote(databaseName);
    if (!win32::fitsAnsiCodePage(partial)) return "the backup file " + quote(target);
    if (const std::optional<std::string> password = win32::getEnv("PGPASSWORD");
        password && !win32::fitsAnsiCodePage(*password))
        return std::string("PGPASSWORD");
    return std::nullopt;
}

// This run's partial file for `target`, new and held (see createPrivateFile);
// `tried` gets the last name tried.
Expected<win32::HeldFile> createPartial(const std::string& target, std::string& tried) {
    return win32::createPrivateFile(
        [&target, &tried]() -> Expected<std::string> {
            Expected<std::string> token = win32::randomHex(kPartialTokenDigits);
            if (!token.ok()) return token.error();
            tried = partialFileName(target, token.value());
            return tried;
        },
        kPartialNameTries);
}

// When pg_dump failed for want of a password, the line that says where one
// would have come from (with its line end), else "".
std::string passwordHint(const std::string& messages, const std::string& toolFolder,
                         const std::string& databaseName) {
    if (!saysNoPasswordSupplied(messages)) return "";
    return passwordSourcesLine(
               win32::passwordSources(toolFolder, connectionPassfile(databaseName))) +
           "\n";
}

}  // namespace

BackupResult makeBackup(const std::string& toolFolder, const std::string& databaseName,
                        const std::string& hostname, const std::string& backupPath,
                        const std::string& backupName, std::int64_t excludeSchemas,
                        RunRecord& record) {
    return makeBackup(toolFolder, toolFolder, databaseName, hostname, backupPath, backupName,
                      excludeSchemas, record);
}

BackupResult makeBackup(const std::string& toolFolder, const std::string& pgDumpFolder,
                        const std::string& databaseName, const std::string& hostname,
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
    const std::string program = toolProgramPath(pgDumpFolder, kPgDumpProgram);

    // A target of the partial files' form would be taken for one of them by
    // the clean-up and by retention.
    if (isPartialFileName(fileNamePart(target))) {
        record.printFailure(win32::cannotStart(program) + "the backup file " + target +
                            " has the name of a partial file; give another -backup-name: \n");
        return 0;
    }
    // And one named like a globals file would be taken for one by retention.
    if (archiveNamesOfGlobals(fileNamePart(target))) {
        record.printFailure(win32::cannotStart(program) + "the backup file " + target +
                            " has the name of a globals file; give another -backup-name: \n");
        return 0;
    }

    // pg_dump and pg_restore open no longer path; the token has a fixed length.
    if (const std::optional<std::string> refused = clientPathRefusal(
            target, partialFileName(target, std::string(kPartialTokenDigits, '0')))) {
        record.printFailure(win32::cannotStart(program) + *refused + "\n");
        return 0;
    }

    std::string partial;
    Expected<win32::HeldFile> created = createPartial(target, partial);
    const std::vector<std::string> arguments =
        pgDumpArguments(hostname, databaseName, partial, excludeSchemas);

    record.inform(commandLineEcho(program, arguments) + "\n");

    // Like the refusals below: pg_dump is not started.
    if (!created.ok()) {
        record.printFailure(win32::cannotStart(program) + created.error().message() + ": \n");
        return 0;
    }
    win32::HeldFile& held = created.value();

    // pg_dump reads its arguments and its environment through the ANSI code
    // page: a character outside it would arrive as a look-alike and name
    // another file or database, or make another password.
    if (const std::optional<std::string> refused =
            codePageRefusal(hostname, databaseName, target, partial)) {
        (void)win32::deleteHeldFile(held);
        record.printFailure(win32::cannotStart(program) +
                            "a value has characters that pg_dump cannot receive in the system's "
                            "code page: " +
                            *refused + " in code page " + std::to_string(win32::ansiCodePage()) +
                            "\n");
        return 0;
    }

    removeEarlierPartials(target, partial, record);

    // pg_restore reads the archive while pg_dump writes it.
    StreamedReadBack readBack(toolProgramPath(toolFolder, kPgRestoreProgram), partial,
                              held.handle(), clientProgramOptions(toolFolder));
    const auto dumpStarted = std::chrono::steady_clock::now();
    Expected<win32::ProcessResult> run =
        win32::runProcess(program, arguments, clientProgramOptions(toolFolder));
    const auto dumpTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - dumpStarted);
    if (!run.ok()) {
        (void)win32::deleteHeldFile(held);
        record.printFailure(run.error().message() + ": \n");
        return 0;
    }
    const win32::ProcessResult& outcome = run.value();
    if (outcome.exitCode != 0) {
        (void)win32::deleteHeldFile(held);
        // pg_dump's text carries names anyone with CREATE made: escaped.
        record.printFailure(exitStatusText(outcome.exitCode) + ": " +
                            childOutputText(outcome.standardError) + "\n" +
                            passwordHint(outcome.standardError, toolFolder, databaseName));
        record.dumpFailed();
        return 0;
    }
    // pg_dump has ended: from here on no one else may write the partial, so
    // what is read back, hashed and published is one content.
    if (Error sealed = win32::sealHeldFile(held); sealed.failed()) {
        (void)win32::deleteHeldFile(held);
        record.printFailure(sealed.message() + "\n");
        return 0;
    }
    // The roles and tablespaces, dumped while the archive is read back (which
    // needs no server) and published after it; a failure leaves the archive
    // published and the result 1. Undone if the backup fails.
    GlobalsDump globals(pgDumpFolder, databaseName, hostname, target);
    // Read back through pg_restore while the run still holds the partial:
    // what was verified and hashed is what is published.
    Expected<ArchiveVerification> verified = readBack.finish();
    if (!readBack.howRead().empty()) record.note(readBack.howRead() + "\n");
    if (!verified.ok()) {
        (void)win32::deleteHeldFile(held);
        record.printFailure(verified.error().message() + "\n");
        return 0;
    }
    // Only the file the run holds, as pg_dump wrote it and pg_restore read it,
    // may replace the target: never an empty one, nor one that another file
    // of the same name stood in for.
    if (Error same = win32::checkPathIsHeldFile(held.handle(), partial, verified.value().size);
        same.failed()) {
        (void)win32::deleteHeldFile(held);
        record.printFailure(same.message() + "\n");
        return 0;
    }
    // A failed publish leaves the partial held under its own name until here,
    // so it is kept where the line says.
    if (Error replaced = win32::publishHeldFile(held, target); replaced.failed()) {
        record.printFailure("cannot replace " + target +
                            " with the completed dump, which is kept at " + partial + ": " +
                            replaced.message() + "\n");
        return 0;
    }
    // What pg_dump said of a good dump (warnings) goes to the log only.
    if (!outcome.standardError.empty()) record.note(childOutputLines(outcome.standardError));
    const ArchiveVerification& facts = verified.value();
    record.note("verified with " + facts.commandLine + " in " +
                std::to_string(facts.duration.count()) + " ms\n");
    // The digest is of the file as pg_restore read it, through the held handle.
    record.archiveMade(ArchiveFacts{target, facts.size, dumpTook.count(), facts.sha256});
    (void)globals.finish(record);
    return {1, std::move(verified).value()};
}

}  // namespace pellowin
