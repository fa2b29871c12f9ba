/*
 * Sorts a folder listing into the names retention works on and decides which of them go. It works
 * on names and ages alone and touches no file. The archives deleted first are an input to
 * globalsRetention, so the archive pass has to be over before the globals files are judged.
 */
#include "core/retention_plan.h"

#include <algorithm>
#include <optional>

#include "core/backup_plan.h"
#include "core/dates.h"
#include "core/globals_plan.h"

namespace pellowin {

bool isBackupCandidate(std::string_view name) { return name.ends_with(".backup"); }

std::vector<std::string> backupCandidates(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isBackupCandidate(name); });
    // std::char_traits<char> compares as unsigned char: ascending byte order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partialBackupFiles(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isPartialFileName(name); });
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Bytes outside A-Z pass unchanged, so the bytes of a UTF-8 sequence are left whole.
std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Folds only `name`; the entries of `lowerNames` must be in lower case already, or they never
// match.
bool containsIgnoringAsciiCase(const std::vector<std::string>& lowerNames, std::string_view name) {
    return std::find(lowerNames.begin(), lowerNames.end(), asciiLower(name)) != lowerNames.end();
}

}  // namespace

GlobalsRetention globalsRetention(std::vector<std::string> names,
                                  const std::vector<std::string>& deletedArchives) {
    // Sorting the names as spelled, before any folding, gives both result lists their order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> deleted;
    deleted.reserve(deletedArchives.size());
    for (const std::string& name : deletedArchives) deleted.push_back(asciiLower(name));
    std::vector<std::string> remaining;
    // Taking out the deleted names here lets the listing date from before or after the deletion.
    for (const std::string& name : names) {
        if (!containsIgnoringAsciiCase(deleted, name)) remaining.push_back(asciiLower(name));
    }
    GlobalsRetention result;
    for (const std::string& name : names) {
        const std::optional<std::vector<std::string>> archives = archiveNamesOfGlobals(name);
        if (!archives) continue;
        const bool archiveRemains = std::any_of(
            archives->begin(), archives->end(),
            [&remaining](const std::string& a) { return containsIgnoringAsciiCase(remaining, a); });
        if (archiveRemains) continue;
        // Only the first of the archive names counts as the deleted archive; without it the file
        // is an orphan, whose age is not checked here.
        if (containsIgnoringAsciiCase(deleted, archives->front()))
            result.withArchive.push_back(name);
        else
            result.orphaned.push_back(name);
    }
    return result;
}

// With 7 days to keep, a file aged 7 days and 23 hours stays and one aged 8 days goes.
bool isExpired(std::chrono::nanoseconds age, std::int64_t daysToKeepFile) {
    return ageInDays(age) > daysToKeepFile;
}

}  // namespace pellowin
