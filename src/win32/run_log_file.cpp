#include "win32/run_log_file.h"

#include <windows.h>

#include <vector>

#include "core/run_log.h"
#include "core/winpath.h"
#include "win32/fs.h"
#include "win32/fs_internal.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// Appending only: every write goes to the end of the file, whatever another
// writer did meanwhile. Reading the data is there for the lock, which needs a
// data right. No DELETE: a reader that follows the log and shares reading and
// writing but not deleting (PowerShell's Get-Content -Wait) must not keep
// runs from writing.
constexpr DWORD kLogAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// For setting the log aside, through a handle of its own.
constexpr DWORD kRenameAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte far past any end the log can reach: writers take turns on it, since
// not every file system (Wine's among them, and some file servers) appends a
// write at the end in one step against a writer in another process.
constexpr DWORD kTurnOffsetHigh = 0x40000000;

bool largerThan(HANDLE file, std::uint64_t bytes) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > bytes;
}

// Whether `file` is known to the system by the path `folder` (as the system
// names the folder) joined with the log's name: not somewhere a link led.
bool isWhereItsNameIs(HANDLE file, const std::string& folder, const std::string& path) {
    const UniqueHandle parent = openExisting(widen(folder.empty() ? "." : folder), 0);
    if (!parent.valid()) return false;
    Expected<std::wstring> parentFinal = finalPath(parent.get(), folder, "open");
    Expected<std::wstring> fileFinal = finalPath(file, path, "open");
    if (!parentFinal.ok() || !fileFinal.ok()) return false;
    std::wstring expected = parentFinal.value();
    if (expected.empty() || expected.back() != L'\\') expected += L'\\';
    expected += widen(std::string(kRunLogName));
    return CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()),
                                fileFinal.value().c_str(),
                                static_cast<int>(fileFinal.value().size()), TRUE) == CSTR_EQUAL;
}

// The backup folder may be one where other accounts can create files (a
// folder made at a drive's root lets every authenticated user do that), and
// the run may be SYSTEM's: a log planted there as a link or as another name of
// some other file would have the run append to a file of someone else's
// choosing. So the log is opened as what is at its name, and used only when it
// is a plain file with that one name.
Expected<UniqueHandle> openLog(const std::string& folder, const std::string& path) {
    UniqueHandle file(CreateFileW(widen(path).c_str(), kLogAccess, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return Error(lastErrorMessage());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return Error(lastErrorMessage());
    // A folder of that name opens too with some systems' semantics; it is no log.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Error(systemMessage(ERROR_ACCESS_DENIED));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !isWhereItsNameIs(file.get(), folder, path))
        return Error("it is a link, not a file");
    if (info.nNumberOfLinks > 1) return Error("the file has other names (hard links)");
    return file;
}

// The NT form of a full path: \??\C:\..., \??\UNC\server\share\...
std::string ntPath(const std::string& full) {
    if (full.rfind("\\\\?\\", 0) == 0) return "\\??\\" + full.substr(4);
    if (full.rfind("\\\\", 0) == 0) return "\\??\\UNC\\" + full.substr(2);
    return "\\??\\" + full;
}

// Renames the open file to `target`, replacing what is there.
bool renameHeld(HANDLE file, const std::string& target) {
    const std::wstring name = widen(target);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

std::string runLogPath(const std::string& folder) {
    return joinPath({folder, std::string(kRunLogName)});
}

std::string olderRunLogPath(const std::string& folder) {
    return joinPath({folder, std::string(kOlderRunLogName)});
}

Expected<RunLogFile> RunLogFile::open(const std::string& folder, std::uint64_t rolloverBytes) {
    const std::string path = runLogPath(folder);
    Expected<UniqueHandle> log = openLog(folder, path);
    if (!log.ok()) return log.error();
    if (largerThan(log.value().get(), rolloverBytes)) {
        // Through a handle whose file is checked once more: a run that set
        // the log aside a moment ago has left a new, small one here, and that
        // one never goes. The target is a full NT path, which every system
        // reads alike. A log that cannot be set aside (a reader that does not
        // share deleting) is written on: the run's record matters more than
        // the bound.
        // The name itself is renamed, whatever is at it.
        const UniqueHandle renamer(
            CreateFileW(widen(path).c_str(), kRenameAccess, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        Expected<std::string> full = fullPath(olderRunLogPath(folder), "rename");
        if (renamer.valid() && largerThan(renamer.get(), rolloverBytes) && full.ok() &&
            renameHeld(renamer.get(), ntPath(full.value()))) {
            log = openLog(folder, path);
            if (!log.ok()) return log.error();
        }
    }
    return RunLogFile(std::move(log).value(), path);
}

Error RunLogFile::append(std::string_view lines) {
    OVERLAPPED turn{};
    turn.OffsetHigh = kTurnOffsetHigh;
    // Without the lock (a file system that has none) the write still goes.
    const bool locked = LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(handle_.get(), lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    const DWORD code = GetLastError();
    if (locked) UnlockFileEx(handle_.get(), 0, 1, 0, &turn);
    if (!wrote) return Error(systemMessage(code));
    if (written != lines.size()) return Error("short write");
    return Error();
}

}  // namespace pellowin::win32
