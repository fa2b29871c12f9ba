// Shared helpers of the Windows-side tests.
#pragma once

#include <string>

#include "core/filetime.h"

namespace pellowin::testing {

// A fresh, empty folder for one test (Windows path); removed when the test
// passes, kept when it fails.
std::string scratchFolder(const std::string& testName);

// The folder of the test helper programs (child.exe, launch.exe).
std::string helpersFolder();

void writeTextFile(const std::string& path, const std::string& content);
std::string readTextFile(const std::string& path);
bool exists(const std::string& path);
void makeFolder(const std::string& path);

// Sets a file's (or folder's) last-access and last-write time.
void setFileTime(const std::string& path, FileTime time);

}  // namespace pellowin::testing
