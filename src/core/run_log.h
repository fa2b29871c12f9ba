// The texts of the run log: its line prefix, the lines that open and close a
// run's block, child programs' output made safe to put in it, and the reading
// of earlier blocks for runs that did not finish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filetime.h"
#include "core/options.h"

namespace pellowin {

// The log's name in the backup folder, and the name of the one older log that
// is kept beside it.
inline constexpr std::string_view kRunLogName = "pellowin-backup.log";
inline constexpr std::string_view kOlderRunLogName = "pellowin-backup.log.1";
// A log larger than this at the start of a run is set aside as the older log.
inline constexpr std::uint64_t kRunLogRolloverBytes = 1 << 20;

// The instant `utc` in ISO 8601 as the local clock shows it, `offsetMinutes`
// east of UTC, to the second and with the offset: "2025-03-07T02:00:01+01:00".
std::string isoLocalTime(FileTime utc, int offsetMinutes);

// Each line of `text` as a log line: "<time> [<pid>] <line>" and CR LF. Line
// breaks inside the text (LF or CR LF) start new log lines with the same
// prefix; one line break at the end of the text is no extra empty line. An
// empty text is one line with the prefix only. Any other control character
// but a tab (a CR that ends no line above all) is shown as an escape, so that
// no text can make a line the log's readers would take for another.
std::string logLines(std::string_view time, std::uint32_t processId, std::string_view text);

// What a child program (pg_dump, pg_restore) wrote, made fit for the tool's
// own lines, standard output and events: its text comes from whoever named a
// table, a schema or a role, and must never read as a line of the tool's.
// Every control character but a tab (CR, escape, the C1 controls and the
// Unicode line and paragraph separators) is shown as an escape (\r, \x1b,
// \u0085, \u2028); its line ends (LF or CR LF) become LF, and every line
// after the first begins with "| ". A line end at the very end stays, as one
// LF. Backslashes stand as they are: Windows paths are full of them.
std::string childOutputText(std::string_view output);
// childOutputText with its first line marked too, for output logged alone.
std::string childOutputLines(std::string_view output);

// What a run's first line says about the program and the account it runs as.
struct RunIdentity {
    std::string startTime;  // isoLocalTime
    std::uint32_t processId = 0;
    std::string account;  // DOMAIN\user
    std::string programVersion;
    std::string postgresRelease;
};
std::string runStartedText(const RunIdentity& run);

// The settings in effect, as the settings line gives them (the backup folder
// as the full path the run uses).
std::string settingsText(const Settings& settings);
// The database as events name it: a connection string's dbname, or the
// string itself when it names none; a plain name as it is.
std::string taskDatabaseName(std::string_view database);

// A good backup's archive as the log and event 1000 describe it.
struct ArchiveFacts {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t dumpMilliseconds = 0;
    std::string sha256;
};
// "1.234 s".
std::string durationText(std::int64_t milliseconds);
std::string archiveText(const ArchiveFacts& archive);

std::string retentionDeletedText(std::string_view name, std::string_view lastWritten);
std::string retentionFailedText(std::string_view path, std::string_view message);

std::string runEndedText(std::string_view endTime, int result, int exitStatus);

// The reading of the log's earlier lines for runs that did not finish: a
// block begins with a "run started" line, whose process is the one its text
// names, and ends with that process's "run ended" line. A block without its
// end, followed by a new block of the same process id or by the end of the
// text, is an unfinished run, unless a later line already reported it.
struct UnfinishedRun {
    std::uint32_t processId = 0;
    std::string startTime;     // as the "run started" line gives it
    std::string settingsLine;  // the block's settings text, "" if it has none
    std::string lastLine;      // the block's last line, whole (time and pid too)
};
// Every line of `text` that has the log's form counts; the others (a torn
// line, a first line cut by reading from the middle) are skipped.
std::vector<UnfinishedRun> unfinishedRuns(std::string_view text);
// The report line, which later readings take as the mark that it was
// reported: "the run of process N started at T did not finish; its last line
// was: <line>".
std::string unfinishedRunText(const UnfinishedRun& run);

// The instant an isoLocalTime text gives, or nothing for another text.
std::optional<FileTime> parseIsoLocalTime(std::string_view text);

// The note of a failed dump about the backup folder's volume.
std::string freeSpaceText(std::string_view folder, std::uint64_t freeBytes);

// An Event Log insert of at most `maxBytes` bytes: a longer text keeps its
// head and its tail around a marker that says how much was left out (the
// Event Log refuses inserts of more than 31,839 characters).
std::string cappedInsert(std::string_view text, std::size_t maxBytes = 16384);

}  // namespace pellowin
