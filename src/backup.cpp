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
std::optional<std::string> codePageRefusal(const Settings& settings, const std::string& target,
                                           const std::string& partial) {
    if (!win32::fitsAnsiCodePage(settings.hostname)) return "-hostname " + quote(settings.hostname);
    if (!win32::fitsAnsiCodePage(settings.database)) return "-database " + quote(settings.database);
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

// When pg_dump of `clients` failed for want of a password, the line that says
// where one would have come from (with its line end), else "".
std::string passwordHint(const std::string& messages, const ClientSet& clients,
                         const Settings& settings) {
    if (!saysNoPasswordSupplied(messages)) return "";
    // pg_dump started in the tool folder, where a relative PGPASSFILE is taken.
    return passwordSourcesLine(win32::passwordSources(clients.toolFolder(),
                                                      connectionPassfile(settings.database))) +
           "\n";
}

// The archive's path for `settings`, or why the run may not write it, which
// names `program` when pg_dump is not started for it: a backup name that
// Windows would misread, a name of the partial files' or globals files' form,
// or a path longer than pg_dump and pg_restore can open.
Expected<std::string> archiveTarget(const Settings& settings, const std::string& program) {
    if (Error refused = checkBackupName(settings.backupName, settings.database); refused.failed())
        return refused;
    const std::string target = backupFileName(settings.backupFolder, settings.backupName,
                                              settings.database, win32::localToday());
    // A target of the partial files' form would be taken for one of them by
    // the clean-up and by retention.
    if (isPartialFileName(fileNamePart(target))) {
        return Error(win32::cannotStart(program) + "the backup file " + target +
                     " has the name of a partial file; give another -backup-name: ");
    }
    // And one named like a globals file would be taken for one by retention.
    if (archiveNamesOfGlobals(fileNamePart(target))) {
        return Error(win32::cannotStart(program) + "the backup file " + target +
                     " has the name of a globals file; give another -backup-name: ");
    }
    // pg_dump and pg_restore open no longer path; the token has a fixed length.
    if (const std::optional<std::string> refused = clientPathRefusal(
            target, partialFileName(target, std::string(kPartialTokenDigits, '0'))))
        return Error(win32::cannotStart(program) + *refused);
    return target;
}

// This run's partial file of the archive, held from its creation: deleted
// through its handle when it goes, unless it was published or kept, so that
// no failure leaves it behind.
class PartialArchive {
public:
    explicit PartialArchive(win32::HeldFile held) : held_(std::move(held)) {}
    PartialArchive(const PartialArchive&) = delete;
    PartialArchive& operator=(const PartialArchive&) = delete;
    ~PartialArchive() { discard(); }

    win32::HeldFile& file() { return held_; }
    // Lets the file go as it is, under its own name.
    void keep() { held_.release(); }
    // Deletes it now, before the object goes.
    void discard() {
        if (held_.held()) (void)win32::deleteHeldFile(held_);
    }

private:
    win32::HeldFile held_;
};

// What a pg_dump that succeeded said (warnings), and how long it ran.
struct CompletedDump {
    std::string messages;
    std::chrono::milliseconds took{};
};

// Runs pg_dump (`program` with `arguments`) into the partial, and seals the
// partial once pg_dump has exited with status 0: from then on no one else may
// write it, so what is read back, hashed and published is one content. A
// failure is the backup's failure line, printed here, and gives nothing.
std::optional<CompletedDump> runPgDump(const ClientSet& clients, const Settings& settings,
                                       const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       PartialArchive& partial, RunRecord& record) {
    const auto started = std::chrono::steady_clock::now();
    Expected<win32::ProcessResult> run =
        win32::runProcess(program, arguments, clients.startOptions());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!run.ok()) {
        record.printFailure(run.error().message() + ": \n");
        return std::nullopt;
    }
    win32::ProcessResult& outcome = run.value();
    if (outcome.exitCode != 0) {
        // Gone before the free space is measured, which is then what the next
        // run has.
        partial.discard();
        // pg_dump's text carries names anyone with CREATE made: escaped.
        record.printFailure(exitStatusText(outcome.exitCode) + ": " +
                            childOutputText(outcome.standardError) + "\n" +
                            passwordHint(outcome.standardError, clients, settings));
        record.dumpFailed();
        return std::nullopt;
    }
    if (Error sealed = win32::sealHeldFile(partial.file()); sealed.failed()) {
        record.printFailure(sealed.message() + "\n");
        return std::nullopt;
    }
    return CompletedDump{std::move(outcome.standardError), took};
}

// Finishes the reading back of the sealed partial while the run still holds
// it, so that what was verified and hashed is what is published, and notes how
// it was read; then checks that the path pg_dump and pg_restore were given
// names the held file and that it holds what was read: never an empty file,
// nor one that another file of the same name stood in for.
Expected<ArchiveVerification> finishReadBack(StreamedReadBack& readBack, PartialArchive& partial,
                                             RunRecord& record) {
    Expected<ArchiveVerification> verified = readBack.finish();
    if (!readBack.howRead().empty()) record.note(readBack.howRead() + "\n");
    if (!verified.ok()) return verified;
    const win32::HeldFile& held = partial.file();
    if (Error same = win32::checkPathIsHeldFile(held.handle(), held.path(), verified.value().size);
        same.failed())
        return same;
    return verified;
}

// Prints `line` as the backup's failure line: nothing was made.
std::optional<ArchiveVerification> failed(RunRecord& record, const std::string& line) {
    record.printFailure(line + "\n");
    return std::nullopt;
}

}  // namespace

std::optional<ArchiveVerification> makeBackup(const ClientSet& clients, const Settings& settings,
                                              RunRecord& record) {
    // The password reaches pg_dump only through PGPASSWORD in the inherited
    // environment; it is never printed or put on the command line here.
    const std::string program = clients.program(kPgDumpProgram);
    const Expected<std::string> named = archiveTarget(settings, program);
    if (!named.ok()) return failed(record, named.error().message());
    const std::string& target = named.value();

    std::string partialPath;
    Expected<win32::HeldFile> created = createPartial(target, partialPath);
    const std::vector<std::string> arguments =
        pgDumpArguments(settings.hostname, settings.database, partialPath, settings.excludeSchemas);
    record.inform(commandLineEcho(program, arguments) + "\n");
    // Like the refusals below: pg_dump is not started.
    if (!created.ok())
        return failed(record, win32::cannotStart(program) + created.error().message() + ": ");
    PartialArchive partial(std::move(created).value());

    // pg_dump reads its arguments and its environment through the ANSI code
    // page: a character outside it would arrive as a look-alike and name
    // another file or database, or make another password.
    if (const std::optional<std::string> refused = codePageRefusal(settings, target, partialPath)) {
        return failed(record, win32::cannotStart(program) +
                                  "a value has characters that pg_dump cannot receive in the "
                                  "system's code page: " +
                                  *refused + " in code page " +
                                  std::to_string(win32::ansiCodePage()));
    }
    removeEarlierPartials(target, partialPath, record);

    // pg_restore reads the archive while pg_dump writes it.
    StreamedReadBack readBack(clients.pgRestore(), partialPath, partial.file().handle(),
                              clients.startOptions());
    const std::optional<CompletedDump> dumped =
        runPgDump(clients, settings, program, arguments, partial, record);
    if (!dumped) return std::nullopt;
    // The roles and tablespaces, dumped while the archive is read back (which
    // needs no server) and published after it; a failure leaves the archive
    // published and the result 1. Undone if the backup fails.
    GlobalsDump globals(clients, settings, target);
    Expected<ArchiveVerification> verified = finishReadBack(readBack, partial, record);
    if (!verified.ok()) return failed(record, verified.error().message());
    // A failed publish leaves the partial held under its own name, so it is
    // kept where the line says.
    if (Error replaced = win32::publishHeldFile(partial.file(), target); replaced.failed()) {
        partial.keep();
        return failed(record, "cannot replace " + target +
                                  " with the completed dump, which is kept at " + partialPath +
                                  ": " + replaced.message());
    }
    // What pg_dump said of a good dump (warnings) goes to the log only.
    if (!dumped->messages.empty()) record.note(childOutputLines(dumped->messages));
    const ArchiveVerification& facts = verified.value();
    record.note("verified with " + facts.commandLine + " in " +
                std::to_string(facts.duration.count()) + " ms\n");
    // The digest is of the file as pg_restore read it, through the held handle.
    record.archiveMade(ArchiveFacts{target, facts.size, dumped->took.count(), facts.sha256});
    (void)globals.finish(record);
    return std::move(verified).value();
}

}  // namespace pellowin
