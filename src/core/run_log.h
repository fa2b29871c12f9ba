// The texts of the run log: its line prefix, the lines that open and close a
// run's block, and the redaction that keeps the password out of the log and
// the Event Log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/filetime.h"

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
// empty text is one line with the prefix only.
std::string logLines(std::string_view time, std::uint32_t processId, std::string_view text);

// `text` with every occurrence of `secret` replaced by "<PGPASSWORD>"; an
// empty secret changes nothing.
std::string redact(std::string_view text, std::string_view secret);

// What a run's first line says about the program and the account it runs as.
struct RunIdentity {
    std::string startTime;  // isoLocalTime
    std::uint32_t processId = 0;
    std::string account;  // DOMAIN\user
    std::string programVersion;
    std::string postgresRelease;
};
std::string runStartedText(const RunIdentity& run);

// The settings in effect, as the settings line gives them.
struct RunSettings {
    std::string host;
    std::string database;
    std::string backupFolder;
    std::string backupName;
    std::int64_t excludeSchemas = 0;
    std::int64_t daysToKeep = 0;
};
std::string settingsText(const RunSettings& settings);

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

// An Event Log insert of at most `maxBytes` bytes: a longer text keeps its
// head and its tail around a marker that says how much was left out (the
// Event Log refuses inserts of more than 31,839 characters).
std::string cappedInsert(std::string_view text, std::size_t maxBytes = 16384);

}  // namespace pellowin
