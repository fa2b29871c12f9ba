// Shared helpers of the Windows-side tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The most memory this process has held so far (its peak working set, in
// bytes; 0 when the system cannot say).
std::size_t peakWorkingSet();

// One entry of an access list, as read back from the system.
struct AccessEntry {
    std::string sid;
    std::uint32_t mask = 0;
    std::uint8_t type = 0;   // ACCESS_ALLOWED_ACE_TYPE, ...
    std::uint8_t flags = 0;  // OBJECT_INHERIT_ACE, INHERITED_ACE, ...
    bool operator==(const AccessEntry&) const = default;
};

struct SecurityReadBack {
    std::string owner;
    bool dacl = false;
    bool daclProtected = false;
    std::vector<AccessEntry> entries;
};

// The owner and access list of a file or folder (GetNamedSecurityInfoW) or of
// the kernel object behind a handle (GetSecurityInfo).
SecurityReadBack fileSecurity(const std::string& path);
SecurityReadBack objectSecurity(void* handle);
// A mutex named `name` whose owner is `ownerSid` and that grants everyone
// full access (null when the system refuses).
void* createMutexOwnedBy(const std::string& name, const std::string& ownerSid);

// The owner and access list of a security descriptor in memory.
SecurityReadBack descriptorSecurity(void* descriptor);

}  // namespace pellowin::testing
