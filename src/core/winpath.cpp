#include "core/winpath.h"

namespace pellowin {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when `element`, placed at the very start of a path, would read as a
// drive ("c:" or "c:name").
bool looksLikeDrive(std::string_view element) {
    return element.size() >= 2 && isAsciiLetter(element[0]) && element[1] == ':';
}

}  // namespace

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string_view> pathElements(std::string_view path) {
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isPathSeparator(path[i])) {
            elements.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return elements;
}

std::size_t volumeNameLength(std::string_view path) {
    if (looksLikeDrive(path)) return 2;
    // Network and device volumes: two separators, a host (".", "?" for the
    // device forms) and a share. Three separators in a row are a rooted path
    // with redundant separators, not a network path.
    if (path.size() < 3 || !isPathSeparator(path[0]) || !isPathSeparator(path[1]) ||
        isPathSeparator(path[2])) {
        return 0;
    }
    std::size_t end = 2;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    // A host with no share (\\host, \\host\, \\host\\share) keeps just the
    // host as its volume, so cleaning never turns it into a rooted path.
    if (end + 1 >= path.size() || isPathSeparator(path[end + 1])) return end;
    ++end;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    return end;
}

std::string cleanPath(std::string_view path) {
    std::size_t volumeLength = volumeNameLength(path);
    std::string out(path.substr(0, volumeLength));
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    std::string_view rest = path.substr(volumeLength);
    if (rest.empty()) {
        // A network volume alone is complete; a drive alone means the current
        // folder of that drive.
        return volumeLength > 2 ? out : out + ".";
    }

    bool rooted = isPathSeparator(rest[0]);
    std::size_t start = out.size();  // where the part after the volume begins
    if (rooted) out += '\\';
    // `floor` is the length that ".." cannot climb below: the root, or the
    // leading ".." elements of a relative path.
    std::size_t floor = out.size();

    std::size_t pos = 0;
    while (pos < rest.size()) {
        if (isPathSeparator(rest[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < rest.size() && !isPathSeparator(rest[end])) ++end;
        std::string_view element = rest.substr(pos, end - pos);
        pos = end;

        if (element == ".") continue;
        if (element == "..") {
            if (out.size() > floor) {
                std::size_t cut = out.find_last_of('\\');
                out.resize(cut == std::string::npos || cut < floor ? floor : cut);
            } else if (!rooted) {
                if (out.size() > start) out += '\\';
                out += "..";
                floor = out.size();
            }
            // At the root, ".." stays at the root.
            continue;
        }
        if (out.size() > (rooted ? start + 1 : start)) out += '\\';
        // A relative path whose first element now reads as a drive ("a\..\c:x"
        // cleaning to "c:x") would change meaning; keep it relative.
        if (volumeLength == 0 && !rooted && out.size() == start && looksLikeDrive(element)) {
            out += ".\\";
        }
        out += element;
    }
    if (out.size() == start) out += '.';
    return out;
}

std::string joinPath(const std::vector<std::string_view>& elements) {
    std::string joined;
    // True while `joined` is just a first element that is a bare drive ("C:").
    bool bareDrive = false;
    for (std::string_view element : elements) {
        if (element.empty()) continue;
        if (joined.empty()) {
            // The first element is taken as it is: only it can carry a volume.
            joined = element;
            bareDrive = element.size() == 2 && looksLikeDrive(element);
            continue;
        }
        if (isPathSeparator(joined.back())) {
            // "\" and "\x" must not make "\\x", a network path.
            while (!element.empty() && isPathSeparator(element.front())) element.remove_prefix(1);
        } else if (!bareDrive) {
            // After a leading "C:" nothing is added, so the path stays relative
            // to the drive's current folder; a later "d:" is a plain name.
            joined += '\\';
        }
        bareDrive = false;
        joined += element;
    }
    if (joined.empty()) return joined;
    return cleanPath(joined);
}

std::string parentPath(std::string_view path) {
    std::size_t volumeLength = volumeNameLength(path);
    std::size_t end = path.size();
    while (end > volumeLength && !isPathSeparator(path[end - 1])) --end;
    return cleanPath(path.substr(0, end));
}

std::string_view fileNamePart(std::string_view path) {
    std::size_t start = volumeNameLength(path);
    for (std::size_t i = start; i < path.size(); ++i) {
        if (isPathSeparator(path[i])) start = i + 1;
    }
    return path.substr(start);
}

std::string extendedLengthPath(std::string_view fullPath) {
    const bool separators =
        fullPath.size() >= 2 && isPathSeparator(fullPath[0]) && isPathSeparator(fullPath[1]);
    if (separators && fullPath.size() >= 4 && (fullPath[2] == '?' || fullPath[2] == '.') &&
        isPathSeparator(fullPath[3])) {
        return std::string(fullPath);
    }
    // A network volume with a share; a host alone ("\\host") names no folder.
    const std::size_t volume = volumeNameLength(fullPath);
    if (separators && volume > 2 &&
        fullPath.substr(2, volume - 2).find_first_of("\\/") != std::string_view::npos) {
        return "\\\\?\\UNC\\" + std::string(fullPath.substr(2));
    }
    if (looksLikeDrive(fullPath) && fullPath.size() >= 3 && isPathSeparator(fullPath[2])) {
        return "\\\\?\\" + std::string(fullPath);
    }
    return std::string(fullPath);
}

namespace {

// "\\?\" or "\\.\" (either separator), or "\??\": the prefixes after which
// a path is taken literally.
bool hasLiteralPrefix(std::string_view path, char mark) {
    return path.size() >= 4 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
           path[2] == mark && isPathSeparator(path[3]);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

}  // namespace

std::string ntPath(std::string_view fullPath) {
    if (fullPath.size() > 4 && fullPath.substr(0, 4) == "\\??\\") return std::string(fullPath);
    const std::string extended = extendedLengthPath(fullPath);
    if (extended.size() > 4 && (hasLiteralPrefix(extended, '?') || hasLiteralPrefix(extended, '.')))
        return "\\??\\" + extended.substr(4);
    return "";
}

std::string withoutExtendedPrefix(std::string_view path) {
    if (!hasLiteralPrefix(path, '?')) return std::string(path);
    const std::string_view rest = path.substr(4);
    if (startsWithIgnoringCase(rest, "UNC\\")) return "\\\\" + std::string(rest.substr(4));
    if (looksLikeDrive(rest) && rest.size() >= 3 && isPathSeparator(rest[2]))
        return std::string(rest);
    return std::string(path);
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;
        // A sequence of four bytes is a code point above U+FFFF: a surrogate pair.
        units += byte >= 0xF0 && byte <= 0xF4 ? 2 : 1;
    }
    return units;
}

}  // namespace pellowin
