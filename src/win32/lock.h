// The lock that runs sharing one tool folder take turns on.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "win32/handle.h"
#include "win32/held_fs.h"

namespace pellowin::win32 {

// The file inside the tool folder whose first byte is locked.
inline constexpr const char* kLockFileName = "pellowin-backup.lock";

// Held ownership of a tool folder's lock; released when the object goes.
class FolderLock {
public:
    FolderLock() = default;
    explicit FolderLock(UniqueHandle file) : file_(std::move(file)) {}
    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&& other) noexcept;
    ~FolderLock() { release(); }
    bool held() const { return file_.valid(); }
    void release();

private:
    UniqueHandle file_;
};

// Takes the lock of the held folder `folder`: an exclusive byte-range lock
// (LockFileEx) on kLockFileName inside it, opened or created through the
// folder's handle, never through a link, and held without delete sharing.
// The lock belongs to the folder itself, so every path that leads to it gives
// the same lock, and only those who may open the private folder can take it
// first. The system releases it when the holding process ends, however it
// ends. Polls while another run holds it, giving up after `bound`; `waiting`,
// when given, is called once as the wait starts (the first try found the lock
// held). Failures read "lock <folder>: <why>"; the bound's line is
// "lock <folder>: another run has held it for <bound>: <system message>".
Expected<FolderLock> lockFolder(const HeldFolder& folder, std::chrono::milliseconds bound,
                                const std::function<void()>& waiting = {});

// Whether the failure of lockFolder is the bound running out (not a lock
// file that cannot be used).
bool isLockTimeout(const Error& failure);

}  // namespace pellowin::win32
