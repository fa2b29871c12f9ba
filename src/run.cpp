#include "run.h"

#include "backup.h"
#include "core/cmdline.h"
#include "core/conninfo.h"
#include "core/options.h"
#include "core/release_choice.h"
#include "core/winpath.h"
#include "install.h"
#include "retention.h"
#include "run_record.h"
#include "tool_folder.h"
#include "win32/console.h"
#include "win32/env.h"
#include "win32/fs.h"
#include "win32/server_version.h"

namespace pellowin {
namespace {

// `path` made full once, against the current folder at the start (a drive's
// own current folder for "D:x"), so that this run, pg_dump and pg_restore,
// which start in the tool folder, all mean the same folder; "" is the current
// folder. A path that has no full form stays as given, to fail where it is used.
std::string fullFolderPath(const std::string& path) {
    Expected<std::string> full = win32::fullPath(path.empty() ? "." : path, "resolve");
    return full.ok() ? full.value() : path;
}

// The temp folder as a full path with one trailing backslash.
std::string fullTempPath() {
    std::string temp = fullFolderPath(win32::getTempPath());
    if (temp.empty() || temp.back() != '\\') temp += '\\';
    return temp;
}

// The server's version, asked through the newest set's libpq in `toolFolder`
// as soon as that set is installed (while the older sets are still written):
// 0 when it cannot be asked, with the reason for the log.
struct AskedVersion {
    int version = 0;
    std::string failure;
};

AskedVersion askVersion(const std::string& toolFolder, const Settings& settings) {
    const ClientSet newest(toolFolder, newestRelease());
    const win32::ProcessOptions client = newest.startOptions();
    Expected<int> asked =
        win32::askServerVersion(newest.program("libpq.dll"), settings.hostname, settings.database,
                                client.environmentDefaults, client.environmentForced);
    if (!asked.ok()) return {0, asked.error().message()};
    return {asked.value(), ""};
}

// Chooses the client set whose pg_dump backs up the server of `asked`; the run
// log notes the choice. When the version could not be asked the default set's
// pg_dump runs, whose failure is then the run's one failure line.
ReleaseChoice chooseClientSet(const AskedVersion& asked, RunRecord& record) {
    if (!asked.failure.empty())
        record.note("cannot ask the server's version: " + asked.failure + "\n");
    ReleaseChoice choice = chooseRelease(asked.version);
    if (choice.release != nullptr)
        record.note(releaseChoiceNote(asked.version, *choice.release) + "\n");
    return choice;
}

// Installs the tool folder in `tempPath`, chooses the client set for the
// server and makes the backup with it; whether the backup was made. A failed
// stage has printed its failure line. The installed tools are held until
// pg_dump, pg_restore and pg_dumpall have exited: the lock keeps other runs
// out of the tool folder, the handles keep its files as they were checked.
bool installAndBackUp(const Settings& settings, const std::string& tempPath, RunRecord& record) {
    // The version is asked while the older sets are written; the record is
    // not touched from that thread.
    AskedVersion asked{0, "the client programs were not installed"};
    const InstallMessages installMessages{
        .inform = [&](const std::string& line) { record.inform(line + "\n"); },
        .note = [&](const std::string& line) { record.note(line + "\n"); },
        .newestSetReady = [&](const std::string& folder) { asked = askVersion(folder, settings); }};
    Expected<InstalledTools> installed = installFiles(tempPath, installMessages);
    if (!installed.ok()) {
        // Nothing is started from a folder that is not exactly what this run wrote.
        record.printFailure(installed.error().message() + "\n");
        return false;
    }
    const InstalledTools& tools = installed.value();
    // Printed whatever -suppress-messages says: an administrator needs to
    // know that the kept folder could not be used, and whose it is.
    if (!tools.notice().empty()) record.print(tools.notice() + "\n");
    const ReleaseChoice choice = chooseClientSet(asked, record);
    if (choice.release == nullptr) {
        record.printFailure(choice.refused.message() + "\n");
        return false;
    }
    return makeBackup(tools.clientSet(*choice.release), settings, record).has_value();
}

}  // namespace

RunOutcome runBackupTool(RunRecord& record) {
    // The default backup folder is the executable's own; the temp folder when
    // the system cannot say where that is.
    Expected<std::string> executable = win32::executablePath();
    const bool executablePathMissing = !executable.ok();
    const std::string dirString =
        executablePathMissing ? win32::tempFolder() : parentPath(executable.value());

    std::vector<std::string> words = splitCommandLine(win32::commandLine());
    const std::string programName =
        !words.empty() ? words.front()
                       : (executablePathMissing ? std::string() : executable.value());
    const std::vector<std::string> arguments =
        words.empty() ? words : std::vector(words.begin() + 1, words.end());

    ParseOutcome parsed = parseOptions(arguments, dirString);
    if (parsed.status != ParseStatus::ok) {
        if (parsed.status == ParseStatus::error) {
            record.commandLineRefused(parsed.errorLine);
            win32::writeStderr(parsed.errorLine + "\n");
        }
        win32::writeStderr(usageText(programName, dirString));
        return RunOutcome::commandLineRejected;
    }
    Settings& settings = parsed.settings;

    // A password in -database would show in the echo lines, on pg_dump's
    // command line (which any process list shows) and in a dated file name;
    // and in the run log's settings line, so the log is not opened for it.
    if (Error refused = checkDatabaseOption(settings.database); refused.failed()) {
        record.printFailure(refused.message() + "\n");
        record.printResult(false);
        return RunOutcome::backupFailed;
    }
    // Every later step uses these full paths; the echo shows the option as given.
    settings.backupFolder = fullFolderPath(settings.backupPath);
    const std::string tempPath = fullTempPath();
    // Checked before the installation, which empties the tool folder, and
    // before the run log is opened, which would otherwise be written into it.
    // The folder as given resolves as backupFolder did, and the refusal names it so.
    Error refusedFolder = refuseBackupFolderInToolFolder(
        settings.backupPath.empty() ? settings.backupFolder : settings.backupPath,
        toolFolderOf(tempPath));
    // Made before the log is opened, so that the log goes into it.
    Expected<bool> madeFolder = false;
    if (refusedFolder.ok()) {
        madeFolder = win32::makeFolders(settings.backupFolder);
        if (!madeFolder.ok()) {
            refusedFolder = Error("cannot make the backup folder " + settings.backupFolder + ": " +
                                  madeFolder.error().message());
        }
    }
    if (refusedFolder.failed()) {
        record.startWithoutLog(settings);
    } else {
        record.start(settings);
        if (madeFolder.value())
            record.note("made the backup folder " + settings.backupFolder + "\n");
    }

    if (executablePathMissing) {
        record.inform(
            "Error determining path of pellowin-backup.exe. Default backup folder is now the "
            "temp folder.\n");
    }
    record.inform("host : " + settings.hostname + "\n");
    record.inform("database : " + settings.database + "\n");
    record.inform("Backup path : " + settings.backupPath + "\n");
    record.echoLinesPrinted();

    if (refusedFolder.failed()) {
        record.printFailure(refusedFolder.message() + "\n");
        record.printResult(false);
        return RunOutcome::backupFailed;
    }
    const bool backupMade = installAndBackUp(settings, tempPath, record);
    record.printResult(backupMade);

    // Retention follows a good backup only: while backups fail, the old ones
    // are all there is.
    if (backupMade && settings.daysToKeepFile > 0)
        deleteOldBackups(settings.backupFolder, settings.daysToKeepFile, record);

    return backupMade ? RunOutcome::backupSucceeded : RunOutcome::backupFailed;
}

}  // namespace pellowin
