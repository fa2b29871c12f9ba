// File operations of the backup job and the retention stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace pellowin::win32 {

// The names of the entries directly inside `folder` ("." and ".." left out),
// in the order the system lists them. `folder` is taken literally: "" is the
// current folder and "C:" the current folder of drive C.
Expected<std::vector<std::string>> listFolder(const std::string& folder);

// The last-write time of a file or folder, in 100 ns ticks since 1601-01-01
// UTC. The entry is opened for reading only to query it, and closed at once.
Expected<std::int64_t> lastWriteTicks(const std::string& path);

// Deletes a file, clearing its read-only attribute and retrying when that is
// what stops it, or removes a folder if it is empty. False when it stays.
bool deleteEntry(const std::string& path);

// Deletes a file; failures are ignored.
void deleteFileQuietly(const std::string& path);

// Flushes `from` to disk and renames it to `to`, replacing what is there; the
// rename is written through before it returns.
Error replaceFile(const std::string& from, const std::string& to);

}  // namespace pellowin::win32
