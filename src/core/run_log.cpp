/*
 * Builds the run log's texts and reads them back to find runs that never ended. Writing passes
 * through linesOf and escapedLine, so that foreign text cannot break out of its line; reading goes
 * from parseLogLine to parseStarted or parseReport, and unfinishedRuns joins the results by
 * process id. The two halves share their wording: a change to the started, ended, settings or
 * report text must be made in its prefix constant and parser too, and logs already written still
 * hold the old form. No function here keeps state between calls.
 */
#include "core/run_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "core/conninfo.h"
#include "core/text.h"

namespace pellowin {

std::string isoLocalTime(FileTime utc, int offsetMinutes) {
    using namespace std::chrono;
    // floor rounds towards the past, where a cast would round towards zero, so an instant before
    // 1970 also gets the right second, and `local - day` below is never negative.
    const auto local = floor<seconds>(utc.toSysTime()) + minutes(offsetMinutes);
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
    // The sign is printed apart from the digits: -90 minutes becomes '-', 90 / 60 = 1 and 90 % 60
    // = 30, so "-01:30". Dividing the signed value would put a minus into both parts.
    const int offset = std::abs(offsetMinutes);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), offsetMinutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return text;
}

namespace {

// A control character's escape: \r, \t, \n, or \xNN.
void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02x", c);
            out += text;
        }
    }
}

// The length of the UTF-8 sequence at `at` if it is one of the controls some
// readers break lines at or act on (C1 controls U+0080-U+009F, U+2028,
// U+2029), else 0; its escape goes to `escape`.
std::size_t unicodeControlAt(std::string_view text, std::size_t at, std::string& escape) {
    // The lambda does not check bounds; each test below first compares the bytes left with the
    // length it needs.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (text.size() - at >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
        char code[8];
        // For lead byte C2 the second byte equals the code point: C2 85 is U+0085, so byte(1)
        // prints as it is.
        std::snprintf(code, sizeof code, "\\u%04x", byte(1));
        escape = code;
        return 2;
    }
    if (text.size() - at >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 &&
        (byte(2) == 0xA8 || byte(2) == 0xA9)) {
        escape = byte(2) == 0xA8 ? "\\u2028" : "\\u2029";
        return 3;
    }
    return 0;
}

// `line` (no LF in it) with its control characters escaped; `keepTabs`
// keeps tabs, which break no line (pg_dump indents its hints with one).
std::string escapedLine(std::string_view line, bool keepTabs) {
    std::string out;
    out.reserve(line.size());
    // Stepping byte by byte is enough: C2 and E2 are never continuation bytes in UTF-8, so
    // unicodeControlAt cannot match in the middle of another character.
    for (std::size_t at = 0; at < line.size();) {
        const auto c = static_cast<unsigned char>(line[at]);
        std::string escape;
        if ((c < 0x20 && !(keepTabs && c == '\t')) || c == 0x7F) {
            appendEscape(out, c);
            ++at;
        } else if (const std::size_t length = unicodeControlAt(line, at, escape); length > 0) {
            out += escape;
            at += length;
        } else {
            out += line[at++];
        }
    }
    return out;
}

// The lines of `text`, split at LF, a CR before it taken as part of the line
// end; one line end at the very end makes no extra empty line.
std::vector<std::string_view> linesOf(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        // With no LF left, `end` is npos and substr takes the whole rest as the last line.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

// parseLogLine reads this prefix back, so the space, the brackets and the space after them are
// part of the log's format.
std::string logLines(std::string_view time, std::uint32_t processId, std::string_view text) {
    const std::string prefix = std::string(time) + " [" + std::to_string(processId) + "] ";
    std::string lines;
    for (std::string_view line : linesOf(text)) {
        lines += prefix;
        lines += escapedLine(line, true);
        lines += "\r\n";
    }
    return lines;
}

std::string childOutputText(std::string_view output) {
    std::string text;
    bool first = true;
    for (std::string_view line : linesOf(output)) {
        // The mark goes in front of each line but the first, which the caller puts after words of
        // its own: "a\r\nb\n" becomes "a\n| b\n".
        if (!first) text += "\n| ";
        first = false;
        text += escapedLine(line, true);
    }
    // Its own last line end stays: the failure line has always ended with
    // pg_dump's line end and then the tool's.
    if (!output.empty() && output.back() == '\n') text += '\n';
    return text;
}

std::string childOutputLines(std::string_view output) { return "| " + childOutputText(output); }

// parseStarted takes the time up to ", process " and the id up to the next comma, so these two
// must stay first and in this order; what follows the id is free to change.
std::string runStartedText(const RunIdentity& run) {
    return "run started " + run.startTime + ", process " + std::to_string(run.processId) +
           ", account " + run.account + ", pellowin-backup " + run.programVersion +
           " with PostgreSQL " + run.postgresRelease;
}

// unfinishedRuns knows this line by its "settings: " start and keeps it whole, without reading the
// values.
std::string settingsText(const Settings& settings) {
    return "settings: host " + settings.hostname + ", database " + settings.database +
           ", backup folder " + settings.backupFolder + ", backup name " + settings.backupName +
           ", schemas excluded " +
           (leavesSchemasOut(settings.excludeSchemas) ? std::string("pictures, links")
                                                      : std::string("none")) +
           ", days kept " +
           (settings.daysToKeepFile > 0 ? std::to_string(settings.daysToKeepFile)
                                        : std::string("all (no pruning)"));
}

// A connection string without a database name falls back to the full string, so the result is not
// empty for want of a dbname.
std::string taskDatabaseName(std::string_view database) {
    if (!isConnectionString(database)) return std::string(database);
    return connectionDatabaseName(database).value_or(std::string(database));
}

// Expects zero or more. The remainder is padded to three digits: 1005 gives 1 and 5, printed as
// "1.005 s", not "1.5 s".
std::string durationText(std::int64_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string archiveText(const ArchiveFacts& archive) {
    return "archive " + archive.path + ": " + std::to_string(archive.size) +
           " bytes, pg_dump took " + durationText(archive.dumpMilliseconds) + ", SHA-256 " +
           archive.sha256;
}

std::string retentionDeletedText(std::string_view name, std::string_view lastWritten) {
    return "retention deleted " + std::string(name) + " (last written " + std::string(lastWritten) +
           ")";
}

std::string retentionFailedText(std::string_view path, std::string_view message) {
    return "retention could not delete " + std::string(path) + ": " + std::string(message);
}

// The "run ended " start together with the line's process id closes the run's block; the time,
// result and status are not read back.
std::string runEndedText(std::string_view endTime, int result, int exitStatus) {
    return "run ended " + std::string(endTime) + ", result " + std::to_string(result) +
           ", exit status " + std::to_string(exitStatus);
}

namespace {

constexpr std::string_view kStartedPrefix = "run started ";
constexpr std::string_view kEndedPrefix = "run ended ";
constexpr std::string_view kSettingsPrefix = "settings: ";
constexpr std::string_view kReportPrefix = "the run of process ";
// A report line quotes at most this much of the last line.
constexpr std::size_t kQuotedLineBytes = 1000;

std::optional<std::uint32_t> parseProcessId(std::string_view digits) {
    // UINT32_MAX has ten digits, so longer text cannot be a process id, and ten digits cannot
    // overflow the 64-bit sum. The range check after the loop refuses values such as 9999999999.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// A log line's parts: "<time> [<pid>] <text>".
struct LogLine {
    std::uint32_t processId = 0;
    std::string_view text;
};
std::optional<LogLine> parseLogLine(std::string_view line) {
    const std::size_t open = line.find(" [");
    // Requiring a valid time before the bracket is what rejects torn lines and other text that
    // merely contains " [".
    if (open == std::string_view::npos || !parseIsoLocalTime(line.substr(0, open))) return {};
    const std::size_t close = line.find("] ", open + 2);
    if (close == std::string_view::npos) return {};
    const std::optional<std::uint32_t> pid =
        parseProcessId(line.substr(open + 2, close - open - 2));
    if (!pid) return {};
    return LogLine{*pid, line.substr(close + 2)};
}

// "run started <T>, process <N>, ...": T and N.
std::optional<std::pair<std::string, std::uint32_t>> parseStarted(std::string_view text) {
    if (text.rfind(kStartedPrefix, 0) != 0) return {};
    text.remove_prefix(kStartedPrefix.size());
    const std::size_t comma = text.find(", process ");
    if (comma == std::string_view::npos) return {};
    // 10 is the length of ", process ".
    const std::string_view rest = text.substr(comma + 10);
    const std::optional<std::uint32_t> pid = parseProcessId(rest.substr(0, rest.find(',')));
    if (!pid) return {};
    return std::pair{std::string(text.substr(0, comma)), *pid};
}

// "the run of process <N> started at <T> did not finish; ...": N and T.
std::optional<std::pair<std::uint32_t, std::string>> parseReport(std::string_view text) {
    if (text.rfind(kReportPrefix, 0) != 0) return {};
    text.remove_prefix(kReportPrefix.size());
    // The first hit of each phrase is the report's own, because the quoted last line, which may
    // itself be a report, comes after both.
    const std::size_t at = text.find(" started at ");
    const std::size_t end = text.find(" did not finish;");
    if (at == std::string_view::npos || end == std::string_view::npos || end < at) return {};
    const std::optional<std::uint32_t> pid = parseProcessId(text.substr(0, at));
    if (!pid) return {};
    // 12 is the length of " started at ". The time stays text, since unfinishedRuns compares it
    // exactly as the started line gave it.
    return std::pair{*pid, std::string(text.substr(at + 12, end - at - 12))};
}

std::string quotedLine(std::string_view line) {
    if (line.size() <= kQuotedLineBytes) return std::string(line);
    // line[cut] is the first byte left out; while it is a continuation byte, the cut would split a
    // character and moves back.
    std::size_t cut = kQuotedLineBytes;
    while (cut > 0 && isUtf8Continuation(line[cut])) --cut;
    return std::string(line.substr(0, cut)) + " [...]";
}

}  // namespace

// A run still going has no end line either, so it is returned too if its start is in `text`. Runs
// overtaken by a new start of the same id come first, in log order; the rest follow by process id.
std::vector<UnfinishedRun> unfinishedRuns(std::string_view text) {
    std::vector<UnfinishedRun> found;
    // At most one open block per process id; lines of runs that overlap in the log are kept apart
    // by it.
    std::map<std::uint32_t, UnfinishedRun> open;
    std::set<std::pair<std::uint32_t, std::string>> reported;
    for (std::string_view line : linesOf(text)) {
        const std::optional<LogLine> parsed = parseLogLine(line);
        if (!parsed) continue;
        // No `continue` here: a report is also an ordinary line of the run that wrote it, and may
        // be that run's last one.
        if (auto report = parseReport(parsed->text)) reported.insert(std::move(*report));
        // The id in the text must match the one in the prefix, or the line opens no block.
        if (auto started = parseStarted(parsed->text);
            started && started->second == parsed->processId) {
            // Windows reuses process ids, so a second start with the same id means that the
            // earlier run stopped without its end line.
            if (auto earlier = open.find(parsed->processId); earlier != open.end()) {
                found.push_back(std::move(earlier->second));
                open.erase(earlier);
            }
            open[parsed->processId] =
                UnfinishedRun{parsed->processId, std::move(started->first), "", std::string(line)};
            continue;
        }
        auto block = open.find(parsed->processId);
        // The block's start lies before the text read, or its end has already been seen.
        if (block == open.end()) continue;
        if (parsed->text.rfind(kEndedPrefix, 0) == 0) {
            open.erase(block);
            continue;
        }
        if (block->second.settingsLine.empty() && parsed->text.rfind(kSettingsPrefix, 0) == 0)
            block->second.settingsLine = std::string(parsed->text);
        // Updated on every line of the block, so it holds the last one once reading stops.
        block->second.lastLine = std::string(line);
    }
    for (auto& [pid, run] : open) found.push_back(std::move(run));
    // Filtered only after the whole text is read, because a report stands later in the log than
    // the run it names. The start time is compared along with the id, so a report on one run does
    // not hide another that had the same id.
    std::erase_if(found, [&](const UnfinishedRun& run) {
        return reported.count({run.processId, run.startTime}) > 0;
    });
    return found;
}

// The id and the time must go in unchanged: parseReport reads them back, and a difference would
// make the run be reported again.
std::string unfinishedRunText(const UnfinishedRun& run) {
    return std::string(kReportPrefix) + std::to_string(run.processId) + " started at " +
           run.startTime + " did not finish; its last line was: " + quotedLine(run.lastLine);
}

std::optional<FileTime> parseIsoLocalTime(std::string_view text) {
    // "2025-03-07T02:00:01+01:00"
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
        text[22] != ':')
        return std::nullopt;
    // Gives -1 when a character is not a digit, which the range checks below refuse. The length
    // test above has made every index used here valid.
    const auto number = [&](std::size_t at, std::size_t length) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const int offsetHours = number(20, 2), offsetMinutes = number(23, 2);
    // Windows file times count from 1601, hence the lowest year. Upper limits for month and day
    // are left to date.ok(), which also knows the length of each month and refuses February 30.
    if (year < 1601 || month < 1 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || offsetHours < 0 || offsetMinutes < 0)
        return std::nullopt;
    using namespace std::chrono;
    // The local variables year, month and day hide the chrono names, so the types are written in
    // full.
    const year_month_day date{std::chrono::year(year),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    // The sign applies to hours and minutes together: "-01:30" is -90 minutes. Local time less the
    // offset is UTC, so 02:00:01+01:00 becomes 01:00:01.
    const minutes offset = minutes(offsetHours * 60 + offsetMinutes) * (text[19] == '-' ? -1 : 1);
    const sys_seconds utc =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
    return FileTime::fromSysTime(utc);
}

std::string freeSpaceText(std::string_view folder, std::uint64_t freeBytes) {
    char mebibytes[32];
    // 1572864 bytes give "1.5 MiB"; the exact count stands beside it, since one decimal hides
    // small remainders.
    std::snprintf(mebibytes, sizeof mebibytes, "%.1f MiB",
                  static_cast<double>(freeBytes) / (1024.0 * 1024.0));
    return "the volume of the backup folder " + std::string(folder) + " has " +
           std::to_string(freeBytes) + " bytes free (" + mebibytes + ")";
}

std::string cappedInsert(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Half for each end: 20000 bytes with a limit of 16384 keep 8192 at the head and start the
    // tail at 11808, leaving out 3616. The text is longer than the limit here, so the subtraction
    // cannot wrap.
    const std::size_t kept = maxBytes / 2;
    std::size_t head = kept;
    std::size_t tail = text.size() - kept;
    // Cut between UTF-8 sequences, never inside one.
    while (head > 0 && isUtf8Continuation(text[head])) --head;
    while (tail < text.size() && isUtf8Continuation(text[tail])) ++tail;
    // The count is taken after both cuts have moved, so it includes the bytes given up to keep
    // characters whole.
    return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) +
           " bytes left out; the run log has the whole text ...]\n" +
           std::string(text.substr(tail));
}

}  // namespace pellowin
