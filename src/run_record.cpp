/*
 * Spreads what happens in a run over standard output, the run log and the Application Event Log.
 * The printing methods end in `log`, which stamps the text and appends it, and events pass through
 * `report`, which puts the task's inserts first, or go straight to `reportAlone`. The two paths
 * can call each other: a failed append raises an event, and a failed event is noted in the log, so
 * `logFailed_` and `eventSourceChecked_` keep them from going round. `start` opens the log and
 * fills the task, `echoLinesPrinted` releases a held complaint, and `finish` uses what the calls
 * in between have stored.
 */
#include "run_record.h"

#include "win32/account.h"
#include "win32/clock.h"
#include "win32/console.h"
#include "win32/env.h"
#include "win32/eventlog.h"
#include "win32/run_log_file.h"

namespace pellowin {
namespace {

// Takes off one "\n" at most, so "failed\n" gives "failed" and "failed\n\n" keeps one. The empty
// check comes first because `back()` on an empty view is undefined.
std::string withoutLineBreak(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

RunRecord::RunRecord() : processId_(win32::processId()), started_(win32::now()) {}

void RunRecord::start(const Settings& settings) {
    suppressMessages_ = settings.suppressMessages != 0;
    // Set before the log is opened, so that the event about a log that cannot be opened already
    // names the task.
    task_ = {taskDatabaseName(settings.database), settings.hostname, settings.backupFolder,
             win32::runLogPath(settings.backupFolder)};
    backupFolder_ = settings.backupFolder;
    holdComplaint_ = true;
    Expected<win32::RunLogFile> opened =
        win32::RunLogFile::open(settings.backupFolder, kRunLogRolloverBytes);
    if (!opened.ok()) {
        // `log_` stays empty after this return, so later calls of `log` do nothing.
        logUnwritable(win32::runLogPath(settings.backupFolder), opened.error().message());
        return;
    }
    log_.emplace(std::move(opened).value());
    // The start time is the constructor's, and the same text later tells this run's own block from
    // the others.
    RunIdentity identity{win32::isoLocalTime(started_), processId_, win32::currentAccountName(),
                         PELLOWIN_PROGRAM_VERSION, PELLOWIN_POSTGRES_RELEASE};
    note(runStartedText(identity));
    note(settingsText(settings));
    reportUnfinishedRuns(identity.startTime);
}

void RunRecord::reportUnfinishedRuns(const std::string& ownStartTime) {
    // The two notes in `start` may already have failed.
    if (!log_ || logFailed_) return;
    std::vector<UnfinishedRun> reported;
    // Read and reported in one turn of the log, so that two runs starting at
    // once report a run once.
    Error appended = log_->appendAfterReading([&](std::string_view earlier) {
        std::string lines;
        const std::string now = win32::isoLocalTime(win32::now());
        for (UnfinishedRun& run : unfinishedRuns(earlier)) {
            // This run's block is already in the log and has no end yet. Both values must match,
            // since Windows uses process ids again.
            if (run.processId == processId_ && run.startTime == ownStartTime) continue;
            // A start time that cannot be parsed cannot be matched to a live process, so that run
            // is reported.
            const std::optional<FileTime> started = parseIsoLocalTime(run.startTime);
            if (started && win32::isRunStillRunning(run.processId, *started)) continue;
            // The text is made before `run` is moved from in the next statement.
            lines += logLines(now, processId_, unfinishedRunText(run));
            reported.push_back(std::move(run));
        }
        return lines;
    });
    if (appended.failed()) {
        logFailed_ = true;
        logUnwritable(log_->path(), appended.message());
        return;
    }
    // Events wait until the log's turn is over, because `reportAlone` may itself append a note to
    // the log.
    for (const UnfinishedRun& run : reported) {
        report(
            win32::EventType::warning, win32::EventId::runDidNotFinish,
            {std::to_string(run.processId), run.startTime, run.lastLine,
             run.settingsLine.empty() ? std::string("settings: none logged") : run.settingsLine});
    }
}

void RunRecord::dumpFailed() {
    if (backupFolder_.empty()) return;
    Expected<std::uint64_t> free = win32::freeBytesOfVolume(backupFolder_);
    if (free.ok()) {
        note(freeSpaceText(backupFolder_, free.value()));
    } else {
        note("the free space of the backup folder's volume is not known: " +
             free.error().message());
    }
}

void RunRecord::echoLinesPrinted() {
    // From here complaints go straight out. A second call, as from `finish`, prints nothing
    // because the held text is cleared.
    holdComplaint_ = false;
    if (!heldComplaint_.empty()) win32::writeStdout(heldComplaint_);
    heldComplaint_.clear();
}

void RunRecord::print(std::string_view text) {
    win32::writeStdout(text);
    log(text);
}

void RunRecord::printFailure(std::string_view text) {
    // The first failure is kept for the event; later ones are only printed and logged.
    if (failureLine_.empty()) failureLine_ = withoutLineBreak(text);
    print(text);
}

void RunRecord::printResult(bool backupMade) {
    backupMade_ = backupMade;
    print(std::string(backupMade ? "1" : "0") + "\n");
}

void RunRecord::inform(std::string_view text) {
    if (!suppressMessages_) win32::writeStdout(text);
    log(text);
}

void RunRecord::note(std::string_view text) { log(text); }

void RunRecord::archiveMade(const ArchiveFacts& archive) {
    archive_ = archive;
    note(archiveText(archive));
}

void RunRecord::retentionDeleted(std::string_view name, FileTime lastWritten) {
    note(retentionDeletedText(name, win32::isoLocalTime(lastWritten)));
}

void RunRecord::retentionFailed(std::string_view path, std::string_view message) {
    note(retentionFailedText(path, message));
    report(win32::EventType::warning, win32::EventId::retentionCouldNotDelete,
           {std::string(path), std::string(message)});
}

void RunRecord::globalsFailed(std::string_view text) {
    // Not `printFailure`, so this text never becomes the failure line of a failed backup's event.
    print(text);
    report(win32::EventType::warning, win32::EventId::globalsNotWritten, {withoutLineBreak(text)});
}

void RunRecord::commandLineRefused(std::string_view errorLine) {
    reportAlone(win32::EventType::error, win32::EventId::commandLineRefused,
                {withoutLineBreak(errorLine)});
}

void RunRecord::finish(RunOutcome outcome, int exitStatus) {
    // Lets out a complaint still held if the run ended before its echo lines.
    echoLinesPrinted();
    note(runEndedText(win32::isoLocalTime(win32::now()), backupMade_ ? 1 : 0, exitStatus));
    if (outcome == RunOutcome::backupSucceeded && archive_) {
        report(win32::EventType::information, win32::EventId::backupSucceeded,
               {archive_->path, std::to_string(archive_->size),
                durationText(archive_->dumpMilliseconds), archive_->sha256});
    } else if (outcome == RunOutcome::backupFailed) {
        // "0" stands in when no failure line was printed.
        report(win32::EventType::error, win32::EventId::backupFailed,
               {failureLine_.empty() ? std::string("0") : failureLine_});
    }
}

void RunRecord::log(std::string_view text) {
    if (!log_ || logFailed_) return;
    const std::string lines = logLines(win32::isoLocalTime(win32::now()), processId_, text);
    if (Error written = log_->append(lines); written.failed()) {
        logFailed_ = true;
        logUnwritable(log_->path(), written.message());
    }
}

void RunRecord::logUnwritable(const std::string& path, const std::string& message) {
    // Set before the event below, whose own notes would otherwise try the failing log again and
    // return here.
    logFailed_ = true;
    // Standard output is the only record left, -suppress-messages or not.
    const std::string line = "cannot write the run log " + path + ": " + message + "\n";
    if (holdComplaint_)
        heldComplaint_ += line;
    else
        win32::writeStdout(line);
    // The log's path is the task's fourth insert.
    report(win32::EventType::warning, win32::EventId::runLogNotWritable, {message});
}

void RunRecord::report(win32::EventType type, win32::EventId id, std::vector<std::string> inserts) {
    // An event with one insert of its own thus carries five: database, host, folder, log path,
    // then the message.
    inserts.insert(inserts.begin(), task_.begin(), task_.end());
    reportAlone(type, id, std::move(inserts));
}

void RunRecord::reportAlone(win32::EventType type, win32::EventId id,
                            std::vector<std::string> inserts) {
    if (!eventSourceChecked_) {
        // Set before the note below: if that note cannot be written, `logUnwritable` comes back
        // here for its own event and must not register again.
        eventSourceChecked_ = true;
        Expected<std::string> executable = win32::executablePath();
        Error registered =
            executable.ok() ? win32::registerEventSource(executable.value())
                            : Error("register the event source: " + executable.error().message());
        if (registered.failed())
            note("events are reported without their texts: " + registered.message());
    }
    for (std::string& insert : inserts) insert = cappedInsert(insert);
    // A failed event is only noted, never reported as another event.
    if (Error reported = win32::reportEvent(type, id, inserts); reported.failed())
        note(reported.message());
}

}  // namespace pellowin
