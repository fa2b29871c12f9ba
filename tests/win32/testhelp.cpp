/*
 * Gives the Windows-side tests their folders, files, redirections and security read-backs, mostly
 * by calling Win32 directly so that results come from the system. scratchFolder empties and
 * creates a folder, then registers it with a GoogleTest listener that removes it after a passing
 * test. Objects that change process-wide state, such as standard output or an environment
 * variable, save the old value in the constructor and put it back in the destructor. Helpers that
 * cannot do their work mostly throw, while a few record a GoogleTest failure or return an empty
 * result.
 */
#include "testhelp.h"

#include <gtest/gtest.h>
#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/winpath.h"
#include "support/files.h"
#include "win32/env.h"
#include "win32/filetime.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/run_log_file.h"
#include "win32/sha256.h"
#include "win32/utf16.h"

namespace pellowin::testhelp {
namespace {

std::string scratchBase() {
    const std::string temp = win32::tempFolder();
    return joinPath({temp.empty() ? "C:\\" : temp, "pellowin-tests"});
}

// Removes the scratch folders of each test that passed, once it has ended,
// and the base folder at the end if nothing is left in it.
class ScratchCleaner : public ::testing::EmptyTestEventListener {
public:
    // The listener registers itself on first use, so a program that makes no scratch folder never
    // gets one. The static initialiser runs once, which keeps it from being appended twice.
    static ScratchCleaner& instance() {
        // Owned by GoogleTest's listener list once appended.
        static ScratchCleaner* cleaner = [] {
            auto* made = new ScratchCleaner;
            ::testing::UnitTest::GetInstance()->listeners().Append(made);
            return made;
        }();
        return *cleaner;
    }
    void add(const std::string& folder) { folders_.push_back(folder); }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (test.result()->Passed()) {
            for (const std::string& folder : folders_) (void)removeTree(folder);
        }
        // Cleared after a failed test too; otherwise the next passing test would delete the
        // folders kept for inspection.
        folders_.clear();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        // RemoveDirectoryW refuses a folder that is not empty, so the base survives while a failed
        // test's folder is in it.
        RemoveDirectoryW(win32::widen(scratchBase()).c_str());
    }

private:
    std::vector<std::string> folders_;
};

}  // namespace

StdoutToFile::StdoutToFile(const std::string& path) : path_(path) {
    file_.reset(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The old handle must be read before it is replaced, since both the destructor and text()
    // restore it.
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
}

// Restoring again after text() changes nothing. The body runs before file_ is destroyed, so
// standard output never refers to a closed handle.
StdoutToFile::~StdoutToFile() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

std::string StdoutToFile::text() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    // The write handle has to be closed before reading: readTextFile shares for reading alone, and
    // Windows would refuse that open while a writer exists.
    file_.reset();
    return readTextFile(path_);
}

ScopedVariable::ScopedVariable(const std::string& name, const std::string& value)
    : name_(win32::widen(name)) {
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
    // On success the length excludes the terminating null; a value that does not fit gives the
    // size needed instead, hence the upper bound. With a length of 0, saved_ stays without a
    // value.
    if (length > 0 && length < 32768) saved_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name_.c_str(), win32::widen(value).c_str());
}

ScopedVariable::~ScopedVariable() {
    // A null value removes the variable, which is how one that was not set before is restored.
    SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

std::string scratchFolder(const std::string& testName) {
    std::string folder = joinPath({scratchBase(), testName});
    // A failed earlier run leaves its folder behind, so leftovers are removed first. Two calls
    // with the same name share one folder, and the second empties it.
    if (Error removed = removeTree(folder); removed.failed()) {
        throw std::runtime_error(removed.message());
    }
    if (Error made = win32::makeDirs(folder); made.failed())
        throw std::runtime_error(made.message());
    ScratchCleaner::instance().add(folder);
    return folder;
}

// Must be called while a test is running, since current_test_info() is null otherwise. The last
// four bytes are one UTF-8 character that needs a surrogate pair in UTF-16.
std::string scratchFolderBeyondAscii() {
    return scratchFolder(
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        " Z\xc3\xbcrich \xf0\x9f\x98\x80");
}

void ScratchFolderTest::TearDown() {
    if (!HasFailure()) {
        // Runs before the listener's own removal, whose result is ignored. A handle still open on
        // something inside makes this removal fail, and with it the test.
        EXPECT_TRUE(removeTree(root_).ok());
    }
}

std::string helpersFolder() {
    if (auto fromEnvironment = win32::getEnv("PELLOWIN_HELPERS_DIR");
        fromEnvironment && !fromEnvironment->empty()) {
        // As an example, /build/helpers becomes Z:\build\helpers. A value that does not begin with
        // a slash is returned unchanged, and an unset or empty one leads to the helpers folder
        // beside the executable's own folder.
        std::string dir = *fromEnvironment;
        // ctest hands over a Unix path; Wine shows the Unix root as Z:.
        if (dir.front() == '/') {
            for (char& c : dir) c = c == '/' ? '\\' : c;
            dir = "Z:" + dir;
        }
        return dir;
    }
    Expected<std::string> self = win32::executablePath();
    return joinPath({parentPath(self.ok() ? self.value() : ""), "..", "helpers"});
}

std::vector<std::string> logLinesOf(const std::string& folder) {
    std::vector<std::string> lines;
    std::istringstream text(readTextFile(win32::runLogPath(folder)));
    for (std::string line; std::getline(text, line);) {
        // getline splits at the line feed and leaves the carriage return, so "x\r\n" arrives as
        // "x\r" and is stored as "x". EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

Expected<std::string> sha256Hex(std::string_view bytes) {
    win32::Sha256Stream digest;
    if (Error added = digest.add(bytes); added.failed()) return added;
    return digest.finish();
}

void writeTextFile(const std::string& path, const std::string& content, bool readOnly) {
    if (Error written = writeFile(path, content); written.failed()) {
        throw std::runtime_error(written.message());
    }
    // The attribute is set last, because a read-only file would refuse the write.
    if (readOnly && !SetFileAttributesW(win32::widen(path).c_str(), FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error("cannot make " + path + " read-only");
}

std::string readTextFile(const std::string& path) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw std::runtime_error("cannot open " + path);
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with got at 0, which ends the loop. Bytes are kept
    // as they are, so line ends stay CR LF.
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    return content;
}

// True for folders as well as files; a path whose attributes cannot be read counts as absent.
bool exists(const std::string& path) {
    return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeFolder(const std::string& path) {
    // Creates one level: a missing parent or an already existing folder makes it throw.
    if (!CreateDirectoryW(win32::widen(path).c_str(), nullptr))
        throw std::runtime_error("cannot create " + path);
}

std::vector<std::string> listFolder(const std::string& folder) {
    Expected<std::vector<std::string>> listed = win32::listFolder(folder);
    if (!listed.ok()) return {"(cannot list " + folder + ")"};
    std::vector<std::string> names = std::move(listed).value();
    // The system's listing order depends on the file system, so sorting lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

FileTimes fileTimes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(win32::widen(path).c_str(), GetFileExInfoStandard, &data)) return {};
    return {win32::fromFiletime(data.ftCreationTime), win32::fromFiletime(data.ftLastAccessTime),
            win32::fromFiletime(data.ftLastWriteTime)};
}

bool keepsCreationTime(const std::string& folder) {
    const std::string probe = folder + "\\creation-probe";
    if (writeFile(probe, "").failed()) return false;
    const FileTime created = fileTimes(probe).creation;
    // 1970, not the zero file time: the system reads zero as "leave it".
    const FileTime unixEpoch = FileTime::fromSysTime(std::chrono::sys_seconds());
    // Moves the other two times to 1970 and checks that the creation time stayed put. If the times
    // cannot be set, the answer is false.
    const bool unmoved =
        setFileTimes(probe, unixEpoch, unixEpoch).ok() && fileTimes(probe).creation == created;
    DeleteFileW(win32::widen(probe).c_str());
    return unmoved;
}

void setFileTime(const std::string& path, FileTime time) {
    if (Error set = setFileTimes(path, time, time); set.failed()) {
        throw std::runtime_error(set.message());
    }
}

namespace {

// Reads what `descriptor` says; the descriptor stays its caller's.
SecurityReadBack readBack(DWORD code, PSID owner, PACL dacl, PSECURITY_DESCRIPTOR descriptor) {
    if (code != ERROR_SUCCESS)
        throw std::runtime_error("cannot read security: " + std::to_string(code));
    auto sidText = [](PSID sid) {
        LPWSTR text = nullptr;
        if (!ConvertSidToStringSidW(sid, &text)) return std::string("(bad sid)");
        // The system allocates the text with LocalAlloc; the owner releases it after narrow has
        // made its copy.
        const win32::LocalPtr<wchar_t> owned(text);
        return win32::narrow(owned.get());
    };
    SecurityReadBack result;
    if (owner != nullptr) result.owner = sidText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        result.daclProtected = (control & SE_DACL_PROTECTED) != 0;
    // False covers both a missing list and a null one. An empty list gives true with no entries,
    // which means something quite different: it grants nobody access.
    result.dacl = dacl != nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        // These two kinds share one layout, so one cast serves both. Other kinds are still listed,
        // with mask 0 and no SID.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            // SidStart is the first DWORD of a SID stored inside the entry itself, so its address
            // is the SID's address.
            entry.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
        }
        result.entries.push_back(entry);
    }
    return result;
}

}  // namespace

SecurityReadBack fileSecurity(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win32::widen(path);
    const DWORD code = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
    // Owner and list point into this one allocation, so it must outlive readBack; holding it here
    // also releases it when readBack throws.
    const win32::LocalPtr<void> owned(descriptor);
    return readBack(code, owner, dacl, descriptor);
}

SecurityReadBack descriptorSecurity(void* descriptor) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    return readBack(ERROR_SUCCESS, owner, dacl, descriptor);
}

std::size_t peakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // The peak never falls during a process's life, so a test can measure growth but not a return
    // to a lower level.
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.PeakWorkingSetSize
               : 0;
}

win32::HeldFile heldPartialWith(const std::string& path, const std::string& content) {
    bool given = false;
    Expected<win32::HeldFile> held = win32::createPrivateFile(
        [&]() -> Expected<std::string> {
            // The name is handed out once; a further request gets an error, so the file is either
            // made at exactly this path or not at all.
            if (given) return Error("one name only");
            given = true;
            return path;
        },
        1);
    EXPECT_TRUE(held.ok()) << held.error().message();
    if (!held.ok()) return win32::HeldFile();
    {
        // The file is already held open, so this second handle must share broadly enough to
        // coexist with it. OPEN_EXISTING ensures the content goes into the held file, and the
        // block closes the writer before sealing.
        win32::UniqueHandle dump(
            CreateFileW(win32::widen(extendedLengthPath(path)).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(dump.valid()) << GetLastError();
        DWORD written = 0;
        // Empty content skips the write and leaves written at 0, which still matches the size
        // checked next.
        EXPECT_TRUE(content.empty() ||
                    WriteFile(dump.get(), content.data(), static_cast<DWORD>(content.size()),
                              &written, nullptr));
        EXPECT_EQ(written, content.size());
    }
    const Error sealed = win32::sealHeldFile(held.value());
    EXPECT_TRUE(sealed.ok()) << sealed.message();
    return std::move(held).value();
}

}  // namespace pellowin::testhelp
