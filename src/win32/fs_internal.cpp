/*
 * Supplies the steps beneath the path functions: forming full and extended-length paths, opening
 * folders and entries, and asking the system what path an open handle has. An entry is reached by
 * opening its folder, opening the name relative to that handle with openRelative, and comparing
 * finalPath's answer through isNamedInFolder, which shows whether a link was followed. Win32
 * failures are read from GetLastError right after the call, while the Nt calls return a status of
 * their own.
 */
#include "win32/fs_internal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/winpath.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// Windows 10 1607 and later; the headers name it only for such targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

}  // namespace

Error failure(std::string_view operation, const std::string& path, DWORD code) {
    return Error(std::string(operation) + " " + path + ": " + systemMessage(code));
}

// Backup semantics let this open folders as well as files. Links are followed, since
// FILE_FLAG_OPEN_REPARSE_POINT is not given. On failure the handle is invalid and the caller must
// read GetLastError before making another system call.
UniqueHandle openExisting(const std::wstring& path, DWORD access) {
    return UniqueHandle(CreateFileW(path.c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Expected<std::wstring> fullPathWide(const std::string& path, std::string_view operation) {
    const std::wstring wide = widen(path);
    // The first call returns the size including the terminating null, the second the length
    // without it. For "C:\a\" that is 6, then 5, and dropping the trailing separator leaves
    // "C:\a".
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return failure(operation, path, GetLastError());
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // A relative path can become longer between the calls if the current folder changes; a result
    // of `needed` or more means the buffer was too small.
    if (length == 0 || length >= needed) return failure(operation, path, GetLastError());
    full.resize(length);
    // A root ("C:\") keeps its separator.
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

Expected<std::wstring> extendedFullPath(const std::string& path, std::string_view operation) {
    Expected<std::wstring> full = fullPathWide(path, operation);
    if (!full.ok()) return full.error();
    return widen(extendedLengthPath(narrow(full.value())));
}

// Never fails: an empty path, or one that cannot be resolved, is returned merely widened, so the
// caller's own system call meets it as given.
std::wstring longPath(const std::string& path) {
    if (path.empty()) return widen(path);
    Expected<std::wstring> extended = extendedFullPath(path, "resolve");
    return extended.ok() ? extended.value() : widen(path);
}

Expected<std::wstring> objectName(HANDLE handle) {
    // A name's length is counted in bytes in 16 bits: this holds any.
    std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
    ULONG needed = 0;
    const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &needed);
    // Negative statuses are warnings and errors. The status is turned into a Win32 code because
    // systemMessage takes those.
    if (status < 0) return Error(systemMessage(RtlNtStatusToDosError(status)));
    const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
    // Length counts bytes, so 48 means 24 characters. The text lies inside `buffer` and is copied
    // out before that goes.
    return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
}

namespace {

// The "\\?\" path of the file open as `handle` from its object name, where that
// is a drive's path ("\??\C:\..."): Wine's GetFinalPathNameByHandleW reads
// names of at most MAX_PATH characters and says "more data" for longer ones,
// and its object names are of that form. Nothing for any other name.
std::optional<std::wstring> longObjectPath(HANDLE handle) {
    Expected<std::wstring> named = objectName(handle);
    if (!named.ok()) return std::nullopt;
    const std::wstring_view name = named.value();
    if (name.size() < 7 || name.substr(0, 4) != L"\\??\\" || name[5] != L':' || name[6] != L'\\')
        return std::nullopt;
    return L"\\\\?\\" + std::wstring(name.substr(4));
}

}  // namespace

Expected<std::wstring> finalPath(HANDLE handle, const std::string& path,
                                 std::string_view operation) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            const DWORD code = GetLastError();
            if (code == ERROR_MORE_DATA) {
                // The code was saved beforehand, so if this fallback finds no drive path, the
                // error still gives the original reason.
                if (std::optional<std::wstring> named = longObjectPath(handle)) return *named;
            }
            return failure(operation, path, code);
        }
        // A length below the buffer's size excludes the null and means the path fitted. Otherwise
        // it is the size needed, and the loop asks again, because a rename in between can make the
        // path longer still.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

Error writeAll(HANDLE file, const std::string& path, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a DWORD count, so large data goes in pieces of at most 1 GiB: 2.5 GiB is
        // written as 1, 1 and 0.5. Empty input writes nothing and succeeds.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr))
            return failure("write", path, GetLastError());
        if (written < piece) return Error("short write");
        data += written;
        left -= written;
    }
    return Error();
}

Expected<OpenParent> openParentOf(const std::string& path, std::string_view operation) {
    Expected<std::wstring> fullPath = fullPathWide(path, operation);
    if (!fullPath.ok()) return fullPath.error();
    std::wstring& full = fullPath.value();
    const std::size_t cut = full.find_last_of(L"\\/");
    // A root has no last name to split off: in "C:\" the cut is at 2 and nothing follows it.
    if (cut == std::wstring::npos || cut + 1 >= full.size())
        return failure(operation, path, ERROR_INVALID_NAME);
    OpenParent parent;
    // Copied out before `full` is shortened to the parent's path.
    parent.name = full.substr(cut + 1);
    // "C:\" stays a root; "C:\a\" becomes "C:\a".
    full.resize(cut > 2 ? cut : cut + 1);
    parent.handle = openExisting(full, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE);
    // A parent that cannot be opened is not an Error here: the result carries the name, the
    // system's code in openCode and no final path. Callers must check the handle before using it.
    if (!parent.handle.valid()) {
        parent.openCode = GetLastError();
        return parent;
    }
    Expected<std::wstring> parentFinal = finalPath(parent.handle.get(), path, operation);
    if (!parentFinal.ok()) return parentFinal.error();
    parent.finalPath = std::move(parentFinal).value();
    return parent;
}

RelativeEntry openRelative(const RelativeOpen& request) {
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(request.name.data());
    // The length is in bytes and no terminating null is needed, so the view can be passed without
    // a copy; it has to stay alive until NtCreateFile returns.
    objectName.Length = static_cast<USHORT>(request.name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, request.folder,
                               request.security);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    RelativeEntry entry;
    // FILE_SYNCHRONOUS_IO_NONALERT makes operations on the handle blocking, and NtCreateFile
    // rejects it without SYNCHRONIZE, so that right is added to whatever the request asks for.
    entry.status = NtCreateFile(&handle, request.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                FILE_ATTRIBUTE_NORMAL, request.share, request.disposition,
                                request.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (entry.ok()) {
        entry.handle.reset(handle);
        entry.information = io.Information;
    }
    return entry;
}

// Needs a handle opened with DELETE access. After the plain disposition the entry is only marked,
// and its name goes when the last handle closes, so the caller should close this one soon.
DWORD deleteByHandle(HANDLE entry) {
    // The name goes at once where the system can do that, read-only or not.
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE |
                                   FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (SetFileInformationByHandle(entry, kFileDispositionInfoEx, &posix, sizeof posix))
        return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    // Older systems and some file systems know only the plain disposition,
    // which refuses read-only entries.
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_INVALID_FUNCTION) {
        // Other codes, such as a denied access, are real refusals that the older call is not tried
        // for.
        return code;
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
        // Zero attributes also mean "leave as they are", so a file whose sole attribute was
        // read-only would otherwise stay read-only.
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        // Zero times mean "leave as they are".
        basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
        basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
        // The result is not checked: if the attribute stays, the disposition below is refused and
        // gives the reason.
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain))
        return ERROR_SUCCESS;
    return GetLastError();
}

bool isNamedInFolder(std::wstring_view reached, const std::wstring& folder,
                     std::wstring_view name) {
    // The whole path is compared, not just the last name: for folder "\\?\C:\b" and name "x",
    // "\\?\C:\B\X" matches, but "\\?\D:\t\x" does not.
    return equalIgnoringCase(reached, childPath<wchar_t>(folder, name));
}

std::vector<unsigned char> renameInformation(HANDLE root, std::wstring_view name,
                                             std::uint32_t flags) {
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO already has room for one character, so the zeroed buffer leaves a null
    // after the name; FileNameLength does not count it.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->RootDirectory = root;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(name.begin(), name.end(), rename->FileName);
    // The newer form's DWORD of flags is where the older one has its BOOLEAN
    // ReplaceIfExists, at the very start: 1 reads as TRUE there.
    std::memcpy(buffer.data(), &flags, sizeof flags);
    return buffer;
}

}  // namespace pellowin::win32
