// The named lock that runs sharing one tool folder take turns on.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

// Held ownership of a tool folder's lock; released when the object goes.
class FolderLock {
public:
    FolderLock() = default;
    explicit FolderLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&& other) noexcept;
    ~FolderLock() { release(); }
    bool held() const { return mutex_.valid(); }
    // The mutex, for tests that read its security back.
    void* handle() const { return mutex_.get(); }
    void release();

private:
    UniqueHandle mutex_;
};

// Takes the lock of the folder `folder`: a mutex in the Global namespace,
// named after the folder's full path upper-cased (toolFolderLockName), with
// its parent as the system names it when that exists (long names, links
// resolved), so runs of every session see the same one. A new mutex is owned by this
// account and grants access only to it, SYSTEM and Administrators; one that
// already exists is used only if one of those owns it. Waits up to `bound`
// while another run holds it; a mutex left by a run that ended without
// releasing it counts as taken. Failures read "lock <folder>: <why>".
Expected<FolderLock> lockFolder(const std::string& folder, std::chrono::milliseconds bound);

// The mutex name lockFolder uses for `folder`.
Expected<std::string> folderLockName(const std::string& folder);

}  // namespace pellowin::win32
