#include "win32/lock.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>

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

// One try at the first byte, without waiting.
bool tryLock(HANDLE file) {
    OVERLAPPED first{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first) !=
           0;
}

}  // namespace

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
    }
    return *this;
}

void FolderLock::release() {
    if (file_.valid()) {
        OVERLAPPED first{};
        UnlockFileEx(file_.get(), 0, 1, 0, &first);
    }
    file_.reset();
}

bool isLockTimeout(const Error& failure) {
    return failure.failed() && failure.kind() == ErrorKind::timedOut;
}

Expected<FolderLock> lockFolder(const HeldFolder& folder, std::chrono::milliseconds bound,
                                const std::function<void()>& waiting) {
    Expected<UniqueHandle> opened = openHeldLockFile(folder, kLockFileName);
    if (!opened.ok()) return lockFailure(folder.path(), opened.error().message());
    UniqueHandle file = std::move(opened).value();

    // Polled, from 5 ms doubling to half a second: a waiting run notices
    // soon that the other has ended, and a long wait costs little.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause(5);
    for (bool first = true;; first = false) {
        if (tryLock(file.get())) return FolderLock(std::move(file));
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
            return lockFailure(folder.path(), systemMessage(code));
        if (first && waiting && bound.count() > 0) waiting();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        Sleep(static_cast<DWORD>(std::min(pause, left).count()) + 1);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
    return Error("lock " + folder.path() + ": another run has held it for " + durationText(bound) +
                     ": " + systemMessage(WAIT_TIMEOUT),
                 ErrorKind::timedOut);
}

}  // namespace pellowin::win32
