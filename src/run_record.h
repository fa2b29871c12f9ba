// The run-wide record: every line of a run goes to standard output, to the run
// log in the backup folder, or to both, and the run's outcome to the
// Application Event Log. Owned by main, which decides the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filetime.h"
#include "core/options.h"
#include "core/run_log.h"
#include "win32/eventlog.h"
#include "win32/run_log_file.h"

namespace pellowin {

// How a run ended, which main turns into the exit status.
enum class RunOutcome {
    backupSucceeded,
    backupFailed,
    commandLineRejected,  // a parse error or a request for help; no stage ran
};

class RunRecord {
public:
    // Takes the start time and the process id. Nothing here ever writes the
    // password, nor marks a word as it: a mark on every word equal to the
    // password would tell a weak one to anyone who reads the log.
    RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Opens the run log in `settings.backupFolder` and writes the block's first
    // line and the settings line, then a line (and event 1005) for each
    // earlier run whose block has no end and whose process is gone, unless an
    // earlier report line names it. A log that cannot be opened is one line
    // on standard output, with or without -suppress-messages (printed by
    // echoLinesPrinted), and event 1003; the run goes on the same. The
    // settings name the task in every event; their -suppress-messages holds
    // for inform.
    void start(const Settings& settings);
    // Prints the complaint of start() about the log, if any: standard output
    // begins with the echo lines, so start() keeps it until they are out.
    void echoLinesPrinted();
    // start without a log, for a run refused before it may write into the
    // backup folder.
    void startWithoutLog(const Settings& settings) {
        suppressMessages_ = settings.suppressMessages != 0;
    }

    // Standard output and the log.
    void print(std::string_view text);
    // print, and the text is the failure line of event 1001.
    void printFailure(std::string_view text);
    // print for the result line, 1 when the backup was made, else 0, which the
    // last line repeats.
    void printResult(bool backupMade);
    // Standard output unless -suppress-messages; the log always.
    void inform(std::string_view text);
    // The log only.
    void note(std::string_view text);

    // A good backup's archive: its line, and event 1000 at the end.
    void archiveMade(const ArchiveFacts& archive);
    // Retention's deletions and the ones that failed (event 1002).
    void retentionDeleted(std::string_view name, FileTime lastWritten);
    void retentionFailed(std::string_view path, std::string_view message);
    // The globals file's failure line: print, and event 1006 (a warning: the
    // archive is published all the same).
    void globalsFailed(std::string_view text);
    // Event 1004; a refused command line names no backup folder, so no log.
    void commandLineRefused(std::string_view errorLine);
    // After pg_dump's failure line: the backup folder's free space.
    void dumpFailed();

    // The block's last line with the exit status main returns for `outcome`,
    // and the outcome's event (1000 or 1001; none for a rejected command
    // line). Once, at the very end of the run.
    void finish(RunOutcome outcome, int exitStatus);

private:
    void log(std::string_view text);
    void logUnwritable(const std::string& path, const std::string& message);
    void reportUnfinishedRuns(const std::string& ownStartTime);
    // An event with the task's inserts first; reportAlone without them.
    void report(win32::EventType type, win32::EventId id, std::vector<std::string> inserts);
    void reportAlone(win32::EventType type, win32::EventId id, std::vector<std::string> inserts);

    std::uint32_t processId_;
    FileTime started_;
    // The task's database, host, backup folder and log path, as events give
    // them first.
    std::vector<std::string> task_ = std::vector<std::string>(4, "(not known)");
    std::string backupFolder_;
    bool suppressMessages_ = false;
    std::optional<win32::RunLogFile> log_;
    bool logFailed_ = false;
    bool eventSourceChecked_ = false;
    bool backupMade_ = false;
    std::string failureLine_;
    // Until echoLinesPrinted: the log's complaint waits in heldComplaint_.
    bool holdComplaint_ = false;
    std::string heldComplaint_;
    std::optional<ArchiveFacts> archive_;
};

}  // namespace pellowin
