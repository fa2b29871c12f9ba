// Shared helpers of the Windows-side tests. The namespace is not "testing",
// which GoogleTest's ::testing would shadow.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/filetime.h"
#include "win32/handle.h"
#include "win32/held_file.h"

namespace pellowin::testhelp {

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
// passes, kept when it fails. The one way the tests make a folder to work in.
std::string scratchFolder(const std::string& testName);
// The same for the running test, named after it with letters beyond ASCII and
// beyond U+FFFF, so that every path the test hands over must survive UTF-16.
std::string scratchFolderBeyondAscii();

// A test with a folder of its own, root_ (scratchFolderBeyondAscii), which
// must come away whole once the test has passed: nothing a test made stays
// held once it is over.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = scratchFolderBeyondAscii(); }
    void TearDown() override;

    std::string root_;
};

// The folder of the test helper programs (child.exe, launch.exe).
std::string helpersFolder();

// The lines of the run log in `folder`, without their line ends; a line that
// does not end in CR LF fails the test.
std::vector<std::string> logLinesOf(const std::string& folder);

// The SHA-256 of `bytes` (64 lower-case hexadecimal digits), through the
// program's own win32::Sha256Stream.
Expected<std::string> sha256Hex(std::string_view bytes);

// Each throws when the system refuses, which fails the test.
void writeTextFile(const std::string& path, const std::string& content, bool readOnly = false);
std::string readTextFile(const std::string& path);
bool exists(const std::string& path);
void makeFolder(const std::string& path);
// The names in a folder, sorted; one name saying so when it cannot be listed.
std::vector<std::string> listFolder(const std::string& folder);

struct FileTimes {
    FileTime creation, access, modification;
};
// A file's times (all zero when they cannot be read).
FileTimes fileTimes(const std::string& path);
// Whether the file system of `folder` keeps a creation time of its own. Wine
// on a Linux file system reports one derived from the other times, so setting
// those moves it too.
bool keepsCreationTime(const std::string& folder);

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

// The owner and access list of a file or folder (GetNamedSecurityInfoW).
SecurityReadBack fileSecurity(const std::string& path);

// The owner and access list of a security descriptor in memory.
SecurityReadBack descriptorSecurity(void* descriptor);

// A file `path` (any length) with `content`, made and held as the backup job
// makes and holds its partial file: created private and held, written by name
// as pg_dump writes it, then sealed as after pg_dump's exit.
win32::HeldFile heldPartialWith(const std::string& path, const std::string& content);

}  // namespace pellowin::testhelp
