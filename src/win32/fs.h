// File-system operations of the installation, the backup job and the retention
// stage. Paths are UTF-8; failures read "<operation> <path>: <system message>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filetime.h"

namespace pellowin::win32 {

// Removes `path`: a folder with everything below it, read-only entries
// included, or a plain file. A path that does not exist is success. Links and
// junctions are removed, not followed. Goes on past failures and returns the
// first ("remove <path>: ...").
Error removeTree(const std::string& path);

// Creates the folder `path` and any missing parents; an existing folder is
// success. The folder gets the security it inherits. Fails with
// "mkdir <path>: ...", where the path can be a parent that could not be made.
Error makeDirs(const std::string& path);

// Creates `path`, or cuts it to zero length, as an ordinary file and writes
// `bytes` to it. Fails with "open <path>: ...", "write <path>: ...", "short write",
// or, when the writing succeeded, "close <path>: ...".
Error writeFile(const std::string& path, std::string_view bytes);

// Sets the last-access and last-modification times of `path`; the creation
// time stays. Fails with "chtimes <path>: ...".
Error setFileTimes(const std::string& path, FileTime accessTime, FileTime modifyTime);

// The names of the entries directly inside `folder` ("." and ".." left out),
// in the order the system lists them. `folder` is taken literally: "" is the
// current folder and "C:" the current folder of drive C.
Expected<std::vector<std::string>> listFolder(const std::string& folder);

// The last-write time of a file or folder. The entry is opened for reading
// only to query it, and closed at once.
Expected<FileTime> lastWriteTime(const std::string& path);

// Deletes a file, clearing its read-only attribute and retrying when that is
// what stops it, or removes a folder if it is empty. False when it stays.
bool deleteEntry(const std::string& path);

// Deletes a file; failures are ignored.
void deleteFileQuietly(const std::string& path);

// Flushes `from` to disk and renames it to `to`, replacing what is there; the
// rename is written through before it returns.
Error replaceFile(const std::string& from, const std::string& to);

}  // namespace pellowin::win32
