#include "win32/held_file.h"

#include <windows.h>
// aclapi.h needs windows.h first.
#include <aclapi.h>

#include <vector>

#include "core/winpath.h"
#include "win32/fs_internal.h"
#include "win32/security.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// Codes that mean "something has this name already": a file or folder
// (exists), or one being deleted (access denied).
bool isNameTaken(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED;
}

// The NT form of `path`'s full form ("\??\C:\x", "\??\UNC\server\share\x"),
// which a rename through a handle needs: Windows takes a bare name in the
// file's own folder, but Wine looks it up in the current folder.
Expected<std::wstring> ntPathOf(const std::string& path) {
    Expected<std::wstring> full = fullPathWide(path, "rename");
    if (!full.ok()) return full.error();
    const std::string nt = ntPath(narrow(full.value()));
    if (nt.empty()) return failure("rename", path, ERROR_INVALID_NAME);
    return widen(nt);
}

// The held file's main handle: reading (the digest), deletion (the rename and
// the deletion), the access list and the attributes (deletion of a read-only
// file where the system knows only the plain disposition).
constexpr DWORD kHeldAccess = GENERIC_READ | DELETE | WRITE_DAC | FILE_WRITE_ATTRIBUTES;

// Windows 10 1709 and later; the headers name them only for such targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the file open as `file` to the NT path `name`, replacing what is
// there: first so that a target that others hold open with delete sharing is
// replaced too (its name goes at once, their handles keep the old file),
// then, where the system or the file system does not know that form, plainly.
DWORD renameByHandle(HANDLE file, const std::wstring& name) {
    std::vector<unsigned char> info =
        renameInformation(nullptr, name, kRenameReplaceIfExists | kRenamePosixSemantics);
    if (SetFileInformationByHandle(file, kFileRenameInfoEx, info.data(),
                                   static_cast<DWORD>(info.size())))
        return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
        code != ERROR_INVALID_FUNCTION && code != ERROR_CALL_NOT_IMPLEMENTED)
        return code;
    info = renameInformation(nullptr, name, kRenameReplaceIfExists);
    if (SetFileInformationByHandle(file, FileRenameInfo, info.data(),
                                   static_cast<DWORD>(info.size())))
        return ERROR_SUCCESS;
    return GetLastError();
}

// What keeps `target` from being replaced, as the entry there shows it
// (opened as it is, a link not followed): " (the target is a folder)", or
// that it is read-only, or in use by another program (held open without
// delete sharing, or held at all where the system cannot replace a file that
// is open); "" when none of those.
std::string whyNotReplaced(const std::string& target) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD kAsItIs = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    const std::wstring wide = longPath(target);
    UniqueHandle entry(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, kAsItIs, nullptr));
    if (!entry.valid()) return "";
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(entry.get(), &info)) return "";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return " (the target is a folder)";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return " (the target is read-only)";
    UniqueHandle deleting(
        CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, kAsItIs, nullptr));
    if (!deleting.valid() && GetLastError() == ERROR_SHARING_VIOLATION)
        return " (the target is in use by another program)";
    // Opened by no one else: a reader that shares deletion still shows here.
    UniqueHandle alone(
        CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, kAsItIs, nullptr));
    if (!alone.valid() && GetLastError() == ERROR_SHARING_VIOLATION)
        return " (the target is in use by another program)";
    return "";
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
        // else's file is ever opened here. No writing through this handle:
        // the second one holds that until the seal.
        UniqueHandle file(CreateFileW(longPath(path.value()).c_str(), kHeldAccess,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            // Shares deletion only because the main handle holds it, which
            // refuses it to everyone else.
            UniqueHandle writeGuard(
                ReOpenFile(file.get(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
            if (writeGuard.valid())
                return HeldFile(std::move(file), std::move(writeGuard), std::move(path).value());
            const Error guardFailed = failure("create", path.value(), GetLastError());
            deleteByHandle(file.get());
            return guardFailed;
        }
        const DWORD code = GetLastError();
        last = failure("create", path.value(), code);
        if (!isNameTaken(code)) break;
    }
    return last;
}

Error sealHeldFile(HeldFile& file) {
    file.writeGuard_.reset();
    // Reading and writing, sharing no writing: refused while anyone else has
    // the file open for writing, and from here on it refuses them. Deletion
    // is shared because the main handle holds it.
    UniqueHandle sealed(ReOpenFile(file.handle_.get(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
    if (sealed.valid()) {
        file.sealed_ = std::move(sealed);
        return Error();
    }
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION)
        return Error("the partial file " + file.path() +
                     " is still open for writing by another program");
    return failure("seal", file.path(), code);
}

Error publishHeldFile(HeldFile& file, const std::string& target) {
    // The dump is on disk before the name points at it: pg_dump flushes its
    // output file before it exits with status 0 (unless told --no-sync, which
    // this tool never passes), and only such a dump is published, so a flush
    // here would only repeat it.
    Expected<std::wstring> name = ntPathOf(target);
    if (!name.ok()) return name.error();
    if (const DWORD code = renameByHandle(file.handle(), name.value()); code != ERROR_SUCCESS) {
        Error refused = failure("rename", file.path() + " " + target, code);
        return Error(refused.message() + whyNotReplaced(target));
    }
    file.path_ = target;
    // From here on the archive is in place: nothing below can undo that, so
    // nothing below is reported. An empty access list that is not protected:
    // the system fills it with what the folder passes on, as for a file made
    // there by anyone. Set through the handle, so that it reaches this file
    // whatever has taken its name meanwhile.
    ACL empty{};
    if (InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
        SetSecurityInfo(file.handle(), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &empty, nullptr);
    }
    // The flush writes the new name through, which pg_dump's own flush could
    // not; it needs a handle with writing.
    FlushFileBuffers(file.sealed_.valid() ? file.sealed_.get() : file.writeGuard_.get());
    file.release();
    return Error();
}

Error deleteHeldFile(HeldFile& file) {
    const DWORD code = deleteByHandle(file.handle());
    file.release();
    if (code != ERROR_SUCCESS) return failure("delete", file.path(), code);
    return Error();
}

}  // namespace pellowin::win32
