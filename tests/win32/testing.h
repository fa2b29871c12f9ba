// Shared helpers of the Windows-side tests.
#pragma once

#include <cstdint>
#include <string>

namespace pellowin::testing {

// A fresh, empty folder for one test (Windows path); kept when the test fails.
std::string scratchFolder(const std::string& testName);

// The folder of the test helper programs (child.exe, launch.exe).
std::string helpersFolder();

void writeTextFile(const std::string& path, const std::string& content);
std::string readTextFile(const std::string& path);
bool exists(const std::string& path);
void makeFolder(const std::string& path);

// Sets a file's (or folder's) last-write time, in 100 ns ticks since 1601.
void setLastWriteTicks(const std::string& path, std::int64_t ticks);

}  // namespace pellowin::testing
