#include "win32/held_file.h"

#include <windows.h>
// aclapi.h needs windows.h first.
#include <aclapi.h>

#include <vector>

#include "win32/fs_internal.h"
#include "win32/security.h"

namespace pellowin::win32 {
namespace {

// Codes that mean "something has this name already": a file or folder
// (exists), or one being deleted (access denied).
bool isNameTaken(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED;
}

// The NT form of a full path ("\??\C:\x", "\??\UNC\server\share\x"), which a
// rename through a handle needs: Windows takes a bare name in the file's own
// folder, but Wine looks it up in the current folder.
Expected<std::wstring> ntPath(const std::string& path) {
    Expected<std::wstring> fullPath = fullPathWide(path, "rename");
    if (!fullPath.ok()) return fullPath.error();
    const std::wstring& full = fullPath.value();
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        return L"\\??\\" + full.substr(4);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

}  // namespace

Expected<HeldFile> createPrivateFile(const std::function<Expected<std::string>()>& nextPath,
                                     int tries) {
    Expected<PrivateSecurity> security = PrivateSecurity::forFile();
    if (!security.ok()) return security.error();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.value().descriptor(), FALSE};
    Error last("create: no name to try");
    for (int attempt = 0; attempt < tries; ++attempt) {
        Expected<std::string> path = nextPath();
        if (!path.ok()) return path.error();
        // CREATE_NEW fails on any existing name, a link included, so no one
        // else's file is ever opened here.
        UniqueHandle file(CreateFileW(longPath(path.value()).c_str(),
                                      GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) return HeldFile(std::move(file), std::move(path).value());
        const DWORD code = GetLastError();
        last = failure("create", path.value(), code);
        if (!isNameTaken(code)) break;
    }
    return last;
}

Error publishHeldFile(HeldFile& file, const std::string& target) {
    // The dump is on disk before the name points at it: pg_dump flushes its
    // output file before it exits with status 0 (unless told --no-sync, which
    // this tool never passes), and only such a dump is published, so a flush
    // here would only repeat it.
    Expected<std::wstring> name = ntPath(target);
    if (!name.ok()) return name.error();
    const std::size_t nameBytes = name.value().size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(name.value().begin(), name.value().end(), rename->FileName);
    if (!SetFileInformationByHandle(file.handle(), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
        return failure("rename", file.path() + " " + target, GetLastError());
    }
    file.path_ = target;
    // From here on the archive is in place: nothing below can undo that, so
    // nothing below is reported. The flush writes the new name through, which
    // pg_dump's own flush could not.
    FlushFileBuffers(file.handle());
    file.release();
    // An empty access list that is not protected: the system fills it with
    // what the folder passes on, as for a file made there by anyone.
    ACL empty{};
    if (InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
        std::wstring wideTarget = longPath(target);
        SetNamedSecurityInfoW(wideTarget.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr);
    }
    return Error();
}

Error deleteHeldFile(HeldFile& file) {
    const DWORD code = deleteByHandle(file.handle());
    file.release();
    if (code != ERROR_SUCCESS) return failure("delete", file.path(), code);
    return Error();
}

}  // namespace pellowin::win32
