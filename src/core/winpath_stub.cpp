// TEMPORARY stand-in for the Windows path functions until their real
// implementation lands; delete this file then. Enough for the asset code and
// its tests: drive letters, \\host\share volumes, rooted and relative paths.
#include "core/winpath.h"

namespace pellowin {
namespace {

// Both separators are accepted on input everywhere below; cleanPath writes only backslashes.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::size_t volumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        return 2;
    }
    if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        std::size_t host = 2;
        while (host < path.size() && !isSeparator(path[host])) ++host;
        // In "\\host\share\x" the host ends at 6, the share runs from 7 to 12, and 12 is returned.
        std::size_t share = host + 1;
        // A host that reaches the end puts `share` one past the size, so the bound is tested
        // before the character is read.
        if (share >= path.size() || isSeparator(path[share])) return 0;
        while (share < path.size() && !isSeparator(path[share])) ++share;
        return share;
    }
    return 0;
}

std::string cleanPath(std::string_view path) {
    const std::size_t volume = volumeNameLength(path);
    std::string result(path.substr(0, volume));
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    std::string_view rest = path.substr(volume);
    const bool rooted = !rest.empty() && isSeparator(rest[0]);
    // A stack of views into `path`, which ".." pops; the volume was cut off before, so no ".." can
    // remove it.
    std::vector<std::string_view> kept;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSeparator(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i])) ++i;
        std::string_view element = rest.substr(start, i - start);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // Only a real name is popped: "a\b\..\c" becomes "a\c", while "..\..\x" keeps both
            // climbs. With nothing left to pop, a rooted path drops the "..".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);
            }
            continue;
        }
        kept.push_back(element);
    }
    // Written only if the input had it, so "C:a" stays relative to the drive's current folder and
    // doesn't become "C:\a".
    if (rooted) result += '\\';
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) result += '\\';
        result += kept[k];
    }
    if (result.empty()) return ".";
    return result;
}

std::string joinPath(const std::vector<std::string_view>& elements) {
    std::string joined;
    std::string_view head;
    bool first = true;
    bool firstIsDrive = false;
    for (std::string_view element : elements) {
        if (element.empty()) continue;
        if (first) {
            joined = element;
            head = element;
            firstIsDrive = element.size() == 2 && volumeNameLength(element) == 2;
            first = false;
            continue;
        }
        // Only the element right after a bare drive goes without a separator: "C:", "x", "y" give
        // "C:x\y".
        if (!(firstIsDrive && joined.size() == 2)) joined += '\\';
        joined += element;
    }
    if (first) return "";
    // Only a first element that is itself a network path may give one.
    const bool headIsNetwork = head.size() >= 2 && isSeparator(head[0]) && isSeparator(head[1]);
    // "\" and "x" join to "\\x", which would read as the start of a network path; erasing all but
    // one leading separator leaves "\x".
    if (!headIsNetwork) {
        std::size_t leading = 0;
        while (leading < joined.size() && isSeparator(joined[leading])) ++leading;
        if (leading > 1) joined.erase(0, leading - 1);
    }
    return cleanPath(joined);
}

std::string parentPath(std::string_view path) {
    const std::size_t volume = volumeNameLength(path);
    // Stops just after the last separator and never inside the volume: "C:\a\b" is cut to "C:\a\",
    // and cleaning drops the trailing separator.
    std::size_t last = path.size();
    while (last > volume && !isSeparator(path[last - 1])) --last;
    return cleanPath(path.substr(0, last).empty() ? std::string_view(".") : path.substr(0, last));
}

}  // namespace pellowin
