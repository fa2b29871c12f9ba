#include "win32/lock.h"

#include <windows.h>

#include "core/lock_name.h"
#include "win32/fs.h"
#include "win32/security.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

Error lockFailure(const std::string& folder, const std::string& why) {
    return Error("lock " + folder + ": " + why);
}

std::string durationText(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count % 3600000 == 0) return std::to_string(count / 3600000) + " h";
    if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

}  // namespace

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        mutex_ = std::move(other.mutex_);
    }
    return *this;
}

void FolderLock::release() {
    if (mutex_.valid()) ReleaseMutex(mutex_.get());
    mutex_.reset();
}

Expected<std::string> folderLockName(const std::string& folder) {
    Expected<std::string> fullPath = win32::fullPath(folder, "lock");
    if (!fullPath.ok()) return fullPath.error();
    std::string named = fullPath.value();
    // The parent as the system names it, where it exists: one folder reached
    // through a short (8.3) name, a junction or a substituted drive gets the
    // same lock as through its plain path.
    const std::size_t cut = named.find_last_of("\\/");
    if (cut != std::string::npos && cut + 1 < named.size()) {
        Expected<std::string> parent = finalPathOf(named.substr(0, cut + 1), "lock");
        if (parent.ok()) {
            std::string parentName = parent.value();
            if (parentName.back() != '\\') parentName += '\\';
            named = parentName + named.substr(cut + 1);
        }
    }
    const std::wstring full = widen(named);

    // The file system compares names without regard to case, by the
    // invariant upper-case table, so the lock does too.
    const int upperLength =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                      static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr, 0);
    if (upperLength <= 0) return lockFailure(folder, lastErrorMessage());
    std::wstring upper(static_cast<std::size_t>(upperLength), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                  static_cast<int>(full.size()), upper.data(), upperLength, nullptr, nullptr, 0);
    return toolFolderLockName(narrow(upper));
}

Expected<FolderLock> lockFolder(const std::string& folder, std::chrono::milliseconds bound) {
    Expected<std::string> name = folderLockName(folder);
    if (!name.ok()) return name.error();
    Expected<PrivateSecurity> security = PrivateSecurity::forObject();
    if (!security.ok()) return lockFailure(folder, security.error().message());

    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.value().descriptor(), FALSE};
    UniqueHandle mutex(CreateMutexW(&attributes, FALSE, widen(name.value()).c_str()));
    if (!mutex.valid()) {
        // Another account's mutex that grants us no access comes back as
        // access denied: it is not ours to wait on.
        return lockFailure(folder, name.value() + ": " + lastErrorMessage());
    }
    // An existing mutex keeps the security its creator gave it; a mutex that
    // another account made could be held or released at its will.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        Expected<std::string> owner = objectOwnerSid(mutex.get());
        if (!owner.ok()) return lockFailure(folder, name.value() + ": " + owner.error().message());
        if (!isTrustedOwner(owner.value(), security.value().userSid())) {
            return lockFailure(
                folder, name.value() + " belongs to another account (" + owner.value() + ")");
        }
    }

    const DWORD waited = WaitForSingleObject(mutex.get(), static_cast<DWORD>(bound.count()));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return FolderLock(std::move(mutex));
    if (waited == WAIT_TIMEOUT) {
        return lockFailure(folder, "another run has held it for " + durationText(bound) + ": " +
                                       systemMessage(WAIT_TIMEOUT));
    }
    return lockFailure(folder, name.value() + ": " + lastErrorMessage());
}

}  // namespace pellowin::win32
