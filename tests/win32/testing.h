// Shared helpers of the Windows-side tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/filetime.h"
#include "win32/handle.h"

namespace pellowin::testing {

// Standard output sent into a file for as long as the object lives; a pipe
// would fill, since nothing reads it while a stage writes.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path);
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    ~StdoutToFile();
    // Ends the redirection and returns what was written.
    std::string text();

private:
    std::string path_;
    win32::UniqueHandle file_;
    void* saved_ = nullptr;
};

// An environment variable set for as long as the object lives.
class ScopedVariable {
public:
    ScopedVariable(const std::string& name, const std::string& value);
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable();

private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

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
