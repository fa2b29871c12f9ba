#include "core/retention_plan.h"

#include <algorithm>

#include "core/dates.h"

namespace pellowin {

bool isBackupCandidate(std::string_view name) { return name.ends_with(".backup"); }

std::vector<std::string> backupCandidates(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isBackupCandidate(name); });
    // std::char_traits<char> compares as unsigned char: ascending byte order.
    std::sort(names.begin(), names.end());
    return names;
}

bool isPartialBackupFile(std::string_view name) {
    constexpr std::string_view kSuffix = ".backup";
    const std::size_t tilde = name.rfind('~');
    if (tilde == std::string_view::npos) return false;
    const std::string_view digits = name.substr(tilde + 1);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::size_t characters =
        static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    if (characters < kSuffix.size()) return false;
    const std::size_t marker = digits.size() + 1;
    if (marker >= kSuffix.size()) return true;
    return name.substr(0, tilde).ends_with(kSuffix.substr(0, kSuffix.size() - marker));
}

std::vector<std::string> partialBackupFiles(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isPartialBackupFile(name); });
    std::sort(names.begin(), names.end());
    return names;
}

bool isExpired(std::chrono::nanoseconds age, std::int64_t daysToKeepFile) {
    return ageInDays(age) > daysToKeepFile;
}

}  // namespace pellowin
