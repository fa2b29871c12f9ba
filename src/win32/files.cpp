/*
 * Lists, queries, deletes and renames entries by UTF-8 path, widening each path and handing it to
 * the system without the extended-length prefix. The functions share no state, and each looks its
 * path up anew. Failures come back as an Error naming the operation and the path, except from the
 * two deletions, which return a bool or nothing.
 */
#include "win32/files.h"

#include <windows.h>

#include "core/winpath.h"
#include "win32/handle.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {

Expected<std::vector<std::string>> listFolder(const std::string& folder) {
    // joinPath keeps "" and "C:" relative, so "*" and "C:*" list the current folders.
    std::wstring pattern = widen(joinPath({folder, "*"}));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // Nothing matched, as in an empty drive root, which has no "." entry; a missing folder
        // gives ERROR_PATH_NOT_FOUND instead and fails.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
        return Error("list " + folder + ": " + lastErrorMessage());
    }
    std::vector<std::string> names;
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    // The loop ends the same way at the last entry and on an error, so the code decides; it is
    // read before FindClose can change it. A listing cut short is returned as an error, not as a
    // partial list.
    DWORD stopped = GetLastError();
    FindClose(search);
    if (stopped != ERROR_NO_MORE_FILES)
        return Error("list " + folder + ": " + systemMessage(stopped));
    return names;
}

Expected<std::int64_t> lastWriteTicks(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
    UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return Error("open " + path + ": " + lastErrorMessage());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info))
        return Error("stat " + path + ": " + lastErrorMessage());
    ULARGE_INTEGER ticks;
    ticks.LowPart = info.ftLastWriteTime.dwLowDateTime;
    ticks.HighPart = info.ftLastWriteTime.dwHighDateTime;
    // Masking the top bit keeps the signed result from going negative.
    return static_cast<std::int64_t>(ticks.QuadPart & 0x7fffffffffffffffULL);
}

bool deleteEntry(const std::string& path) {
    std::wstring widePath = widen(path);
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // RemoveDirectoryW refuses a folder that has entries, so its contents are not at risk here.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return RemoveDirectoryW(widePath.c_str()) != 0;
    if (DeleteFileW(widePath.c_str())) return true;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    // DeleteFileW refuses read-only files. Just that bit is cleared; the saved attributes allow it
    // to be put back.
    if (!SetFileAttributesW(widePath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (DeleteFileW(widePath.c_str())) return true;
    // It stays; leave it as it was found.
    SetFileAttributesW(widePath.c_str(), attributes);
    return false;
}

void deleteFileQuietly(const std::string& path) { DeleteFileW(widen(path).c_str()); }

Error replaceFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom = widen(from);
    {
        // The dump must be on disk before the name points at it.
        UniqueHandle file(CreateFileW(wideFrom.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return Error("open " + from + ": " + lastErrorMessage());
        // FlushFileBuffers needs write access, hence GENERIC_WRITE above. The handle does not
        // share deletion, so it has to be closed at the end of this block or the rename would meet
        // a sharing violation.
        if (!FlushFileBuffers(file.get()))
            return Error("flush " + from + ": " + lastErrorMessage());
    }
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a
    // copy.
    if (!MoveFileExW(wideFrom.c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Error("rename " + from + " " + to + ": " + lastErrorMessage());
    }
    return Error();
}

}  // namespace pellowin::win32
