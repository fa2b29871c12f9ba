#include "core/run_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace pellowin {

std::string isoLocalTime(FileTime utc, int offsetMinutes) {
    using namespace std::chrono;
    const auto local = floor<seconds>(utc.toSysTime()) + minutes(offsetMinutes);
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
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

std::string logLines(std::string_view time, std::uint32_t processId, std::string_view text) {
    const std::string prefix = std::string(time) + " [" + std::to_string(processId) + "] ";
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines += prefix;
        lines += line;
        lines += "\r\n";
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

std::string redact(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    for (std::size_t at; (at = text.find(secret)) != std::string_view::npos;) {
        out += text.substr(0, at);
        out += "<PGPASSWORD>";
        text.remove_prefix(at + secret.size());
    }
    out += text;
    return out;
}

std::string runStartedText(const RunIdentity& run) {
    return "run started " + run.startTime + ", process " + std::to_string(run.processId) +
           ", account " + run.account + ", pellowin-backup " + run.programVersion +
           " with PostgreSQL " + run.postgresRelease;
}

std::string settingsText(const RunSettings& settings) {
    return "settings: host " + settings.host + ", database " + settings.database +
           ", backup folder " + settings.backupFolder + ", backup name " + settings.backupName +
           ", schemas excluded " +
           (settings.excludeSchemas == 1 ? std::string("pictures, links") : std::string("none")) +
           ", days kept " +
           (settings.daysToKeep > 0 ? std::to_string(settings.daysToKeep)
                                    : std::string("all (no pruning)"));
}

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

std::string runEndedText(std::string_view endTime, int result, int exitStatus) {
    return "run ended " + std::string(endTime) + ", result " + std::to_string(result) +
           ", exit status " + std::to_string(exitStatus);
}

std::string cappedInsert(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    const std::size_t kept = maxBytes / 2;
    std::size_t head = kept;
    std::size_t tail = text.size() - kept;
    // Cut between UTF-8 sequences, never inside one.
    while (head > 0 && isUtf8Continuation(text[head])) --head;
    while (tail < text.size() && isUtf8Continuation(text[tail])) ++tail;
    return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) +
           " bytes left out; the run log has the whole text ...]\n" +
           std::string(text.substr(tail));
}

}  // namespace pellowin
