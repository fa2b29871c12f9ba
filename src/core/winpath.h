// Windows path rules as plain text functions: backslash separator, forward
// slash accepted, drive letters and network (UNC) volumes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

// A backslash or a forward slash.
bool isPathSeparator(char c);

// The texts between separators, in order, empty ones included: "a\\b/" gives
// "a", "b", "". An empty path gives one empty element.
std::vector<std::string_view> pathElements(std::string_view path);

// Length of the leading volume name (0 if none): a drive "C:", or a network or
// device volume "\\host\share", "\\.\pipe", "\\?\C:" (either separator);
// a host without a share ("\\host") is a volume by itself. Three leading
// separators are a rooted path, not a network one.
std::size_t volumeNameLength(std::string_view path);

// The shortest equivalent path: forward slashes become backslashes, repeated
// separators collapse, "." and ".." are resolved, a trailing separator is
// dropped (not the root's). The volume keeps its spelling, with backslashes. An
// empty result is "." (a bare drive gives "C:."), and a relative path is never
// cleaned into a drive ("a\..\c:x" gives ".\c:x").
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with backslashes and cleans the result; "" when
// every element is empty. Never makes a network path from elements that are
// not one, and a bare drive ("C:") as first element stays drive-relative.
std::string joinPath(const std::vector<std::string_view>& elements);

// Everything but the last element, cleaned ("." when nothing is left).
std::string parentPath(std::string_view path);

// The last element of a path as it stands: what follows the last separator,
// or the volume of a drive-relative path ("C:x" gives "x").
std::string_view fileNamePart(std::string_view path);

// The extended-length form of a full path, which Windows' wide file calls take
// at any length: "C:\x" gives "\\?\C:\x", "\\host\share\x" gives
// "\\?\UNC\host\share\x". A path in that form already ("\\?\", "\\.\"), or
// one that is not full (relative, drive-relative, rooted), is returned as it
// is. Give it a clean path (backslashes, no "." or ".." elements), as the
// system's full form is: the extended form is taken literally.
std::string extendedLengthPath(std::string_view fullPath);

// The NT form of a full path, which the native calls and a rename through a
// handle take: "C:\x" gives "\??\C:\x", "\\host\share\x" gives
// "\??\UNC\host\share\x", the extended-length and device forms ("\\?\C:\x",
// "\\?\UNC\host\share\x", "\\.\C:\x", "\\.\pipe\x") "\??\" and what
// follows their prefix, and a path in that form already stays as it is. A
// path that is not full (relative, drive-relative, rooted, a host alone) has
// none: "". Give it a clean path, as for extendedLengthPath.
std::string ntPath(std::string_view fullPath);

// A path the system reports in the extended-length form ("\\?\C:\x",
// "\\?\UNC\host\share\x"), as it is written otherwise ("C:\x",
// "\\host\share\x"): for showing and comparing it beside paths as given. Any
// other path, "\\?\Volume{...}\x" included, is returned as it is.
std::string withoutExtendedPrefix(std::string_view path);

// How many UTF-16 code units the UTF-8 text `text` takes: the measure of a
// path's length for Windows (an invalid byte counts as one unit).
std::size_t utf16Length(std::string_view text);

}  // namespace pellowin
