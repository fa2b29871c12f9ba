#include "win32/run_log_file.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/run_log.h"
#include "core/winpath.h"
#include "win32/filetime.h"
#include "win32/fs.h"
#include "win32/fs_internal.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// Appending only: every write goes to the end of the file, whatever another
// writer did meanwhile. Reading the data is there for the lock, which needs a
// data right, and for the reading of earlier lines. No DELETE: a reader that
// follows the log and shares reading and writing but not deleting
// (PowerShell's Get-Content -Wait) must not keep runs from writing.
constexpr ACCESS_MASK kLogAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
// For setting the log aside, through a handle of its own.
constexpr ACCESS_MASK kRenameAccess = DELETE | FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte far past any end the log can reach: writers take turns on it, since
// not every file system (Wine's among them, and some file servers) appends a
// write at the end in one step against a writer in another process.
constexpr DWORD kTurnOffsetHigh = 0x40000000;
// How much of a log the reading of earlier lines looks at: a log is set
// aside past 1 MiB, so this holds every block since.
constexpr std::uint64_t kReadBytes = 2 << 20;

// The backup folder, held open by its full path while the log is opened in
// it: the folder itself may be a link of the administrator's making, which is
// followed; nothing inside it is.
struct LogFolder {
    UniqueHandle handle;
    std::wstring systemName;  // its objectName, with a separator at the end
};

// The full path of the folder `folder` ("" is the current folder) in the form
// that no length limit applies to.
Expected<std::wstring> extendedFolderPath(const std::string& folder) {
    return extendedFullPath(folder.empty() ? "." : folder, "open");
}

Expected<LogFolder> openFolder(const std::string& folder) {
    Expected<std::wstring> full = extendedFolderPath(folder);
    if (!full.ok()) return Error(systemMessage(ERROR_INVALID_NAME));
    LogFolder opened;
    opened.handle = openExisting(full.value(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE);
    if (!opened.handle.valid()) return Error(lastErrorMessage());
    Expected<std::wstring> name = objectName(opened.handle.get());
    if (!name.ok()) return name.error();
    opened.systemName = name.value();
    if (opened.systemName.empty() || opened.systemName.back() != L'\\') opened.systemName += L'\\';
    return opened;
}

// `name` in the folder open as `folder`, looked up in that very folder; a
// link is opened as the link.
RelativeEntry openInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                           ULONG disposition, ULONG options) {
    return openRelative({.folder = folder,
                         .name = name,
                         .access = access,
                         .share = kShareAll,
                         .disposition = disposition,
                         .options = options | FILE_OPEN_REPARSE_POINT});
}

// Nothing at the name, or (Wine, for a Unix link to nowhere) nothing where
// it leads.
bool isNotFound(NTSTATUS status) {
    return status == kStatusObjectNameNotFound || status == kStatusNoSuchFile;
}

Error statusError(NTSTATUS status) { return Error(systemMessage(RtlNtStatusToDosError(status))); }

Error linkRefusal() { return Error("it is a link, not a file"); }

// Fails unless the entry open as `file` is a plain file known to the system
// by the folder's final path and `name`: not a link (Windows says so; Wine,
// which follows Unix links all the same, shows it only in the final path),
// not a folder, not a file with other names.
Error checkPlainLog(HANDLE file, const LogFolder& folder, std::wstring_view name) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return Error(lastErrorMessage());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return linkRefusal();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Error("it is a folder, not a file");
    Expected<std::wstring> reached = objectName(file);
    if (!reached.ok()) return reached.error();
    if (!isNamedInFolder(reached.value(), folder.systemName, name)) return linkRefusal();
    if (info.nNumberOfLinks > 1) return Error("the file has other names (hard links)");
    return Error();
}

// The backup folder may be one where other accounts can create files (a
// folder made at a drive's root lets every authenticated user do that), and
// the run may be SYSTEM's: a log planted there as a link or as another name of
// some other file would have the run append to a file of someone else's
// choosing, or create one where a dangling link points. So the log is opened
// as what is at its name, created only where nothing has the name (a create
// that fails on any entry, a dangling link too), and used only when it is a
// plain file with that one name.
Expected<UniqueHandle> openLog(const LogFolder& folder, std::wstring_view name) {
    RelativeEntry log = openInFolder(folder.handle.get(), name, kLogAccess, FILE_OPEN, 0);
    if (isNotFound(log.status)) {
        log = openInFolder(folder.handle.get(), name, kLogAccess, FILE_CREATE,
                           FILE_NON_DIRECTORY_FILE);
        if (log.status == kStatusObjectNameCollision) {
            // Made meanwhile by another run, or a name that leads nowhere.
            log = openInFolder(folder.handle.get(), name, kLogAccess, FILE_OPEN, 0);
            if (isNotFound(log.status)) return linkRefusal();
        }
    }
    if (log.status == kStatusFileIsADirectory) return Error("it is a folder, not a file");
    if (!log.ok()) return statusError(log.status);
    if (Error plain = checkPlainLog(log.handle.get(), folder, name); plain.failed()) return plain;
    return std::move(log.handle);
}

bool largerThan(HANDLE file, std::uint64_t bytes) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > bytes;
}

// Renames the open file to `name` in the folder open as `folder`, replacing
// what is there (a link there is replaced as the link, never followed). The
// native call: the Win32 one refuses a folder handle under Wine.
bool renameInFolder(HANDLE file, HANDLE folder, const std::wstring& name) {
    // 1: ReplaceIfExists.
    std::vector<unsigned char> info = renameInformation(folder, name, 1);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(file, &io, info.data(), static_cast<ULONG>(info.size()),
                                FileRenameInformation) >= 0;
}

// Sets the log aside through a handle whose file is checked once more: a run
// that set the log aside a moment ago has left a new, small one here, and
// that one never goes. A log that cannot be set aside (a reader that does not
// share deleting) is written on: the run's record matters more than the bound.
bool setAside(const LogFolder& folder, std::wstring_view name, std::uint64_t rolloverBytes) {
    const RelativeEntry renamer =
        openInFolder(folder.handle.get(), name, kRenameAccess, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    return renamer.ok() && checkPlainLog(renamer.handle.get(), folder, name).ok() &&
           largerThan(renamer.handle.get(), rolloverBytes) &&
           renameInFolder(renamer.handle.get(), folder.handle.get(),
                          widen(std::string(kOlderRunLogName)));
}

// Reads `length` bytes of `file` from `offset` (fewer at its end).
Expected<std::string> readAt(HANDLE file, std::uint64_t offset, std::uint64_t length) {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((offset + got) & 0xffffffffULL);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD read = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1 << 20));
        if (!ReadFile(file, bytes.data() + got, wanted, &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return Error(lastErrorMessage());
        }
        if (read == 0) break;
        got += read;
    }
    bytes.resize(got);
    return bytes;
}

// The last `kReadBytes` of the file, from the start of a line; with a line
// end of its own at the end, so that what follows starts a line.
Expected<std::string> readTail(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return Error(lastErrorMessage());
    const auto end = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t start = end > kReadBytes ? end - kReadBytes : 0;
    Expected<std::string> text = readAt(file, start, end - start);
    if (!text.ok()) return text;
    std::string& bytes = text.value();
    if (start > 0) {
        // Read from the middle of a line: that line is left out.
        const std::size_t firstEnd = bytes.find('\n');
        bytes.erase(0, firstEnd == std::string::npos ? bytes.size() : firstEnd + 1);
    }
    if (!bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
    return text;
}

// The log's turn lock, held for one object's life.
class Turn {
public:
    explicit Turn(HANDLE file) : file_(file) {
        turn_.OffsetHigh = kTurnOffsetHigh;
        // Without the lock (a file system that has none) the write still goes.
        locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn_) != 0;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (locked_) UnlockFileEx(file_, 0, 1, 0, &turn_);
    }

private:
    HANDLE file_;
    OVERLAPPED turn_{};
    bool locked_ = false;
};

}  // namespace

std::string runLogPath(const std::string& folder) {
    return joinPath({folder, std::string(kRunLogName)});
}

std::string olderRunLogPath(const std::string& folder) {
    return joinPath({folder, std::string(kOlderRunLogName)});
}

Expected<RunLogFile> RunLogFile::open(const std::string& folder, std::uint64_t rolloverBytes) {
    Expected<LogFolder> opened = openFolder(folder);
    if (!opened.ok()) return opened.error();
    const LogFolder& logFolder = opened.value();
    const std::wstring name = widen(std::string(kRunLogName));
    Expected<UniqueHandle> log = openLog(logFolder, name);
    if (!log.ok()) return log.error();
    UniqueHandle setAsideLog;
    if (largerThan(log.value().get(), rolloverBytes) && setAside(logFolder, name, rolloverBytes)) {
        setAsideLog = std::move(log).value();
        log = openLog(logFolder, name);
        if (!log.ok()) return log.error();
    }
    return RunLogFile(std::move(log).value(), std::move(setAsideLog), runLogPath(folder));
}

Error RunLogFile::appendLocked(std::string_view lines) {
    std::string torn;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle_.get(), &size) && size.QuadPart > 0) {
        Expected<std::string> last =
            readAt(handle_.get(), static_cast<std::uint64_t>(size.QuadPart) - 1, 1);
        if (last.ok() && last.value() != "\n") torn = "\r\n";
    }
    const std::string whole = torn + std::string(lines);
    std::string_view rest = whole;
    while (!rest.empty()) {
        DWORD written = 0;
        // A full disk may take part of a write and refuse the rest: the next
        // write says why.
        if (!WriteFile(handle_.get(), rest.data(), static_cast<DWORD>(rest.size()), &written,
                       nullptr))
            return Error(lastErrorMessage());
        if (written == 0) return Error("short write");
        rest.remove_prefix(written);
    }
    return Error();
}

Error RunLogFile::append(std::string_view lines) {
    const Turn turn(handle_.get());
    return appendLocked(lines);
}

Error RunLogFile::appendAfterReading(const std::function<std::string(std::string_view)>& linesFor) {
    const Turn turn(handle_.get());
    std::string text;
    if (setAside_.valid()) {
        Expected<std::string> older = readTail(setAside_.get());
        if (!older.ok()) return older.error();
        text = std::move(older).value();
    }
    Expected<std::string> current = readTail(handle_.get());
    if (!current.ok()) return current.error();
    text += current.value();
    const std::string lines = linesFor(text);
    if (lines.empty()) return Error();
    return appendLocked(lines);
}

bool isRunStillRunning(std::uint32_t processId, FileTime started) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    FILETIME created, exited, kernel, user;
    if (!GetExitCodeProcess(process.get(), &exitCode) ||
        !GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return true;
    if (exitCode != STILL_ACTIVE) return false;
    // The run's start time is cut to the second; a process made later has
    // the id again.
    return fromFiletime(created) <= started + FileTicks(std::chrono::seconds(1));
}

Expected<std::uint64_t> freeBytesOfVolume(const std::string& folder) {
    Expected<std::wstring> full = extendedFolderPath(folder);
    if (!full.ok()) return full.error();
    std::wstring directory = full.value();
    if (directory.back() != L'\\') directory += L'\\';
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr))
        return Error(lastErrorMessage());
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace pellowin::win32
