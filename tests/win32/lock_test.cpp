#include "win32/lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/winpath.h"
#include "testhelp.h"
#include "win32/held_fs.h"
#include "win32/process.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

using std::chrono::milliseconds;

// The private folder `path`, opened or made and held.
HeldFolder held(const std::string& path) {
    Expected<HeldFolder> opened = openOrCreatePrivateFolder(path);
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    return opened.ok() ? std::move(opened).value() : HeldFolder();
}

std::string timedOut(const std::string& folder, const char* bound) {
    return "lock " + folder + ": another run has held it for " + bound + ": " +
           systemMessage(WAIT_TIMEOUT);
}

TEST(FolderLock, ASecondTakerWaitsUntilTheFirstLetsGo) {
    const std::string folder = testhelp::scratchFolder("lock-waits") + "\\backup_x86";
    const HeldFolder first = held(folder);
    int firstWaits = 0;
    Expected<FolderLock> lock = lockFolder(first, milliseconds(1000), [&] { ++firstWaits; });
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_EQ(firstWaits, 0);

    std::atomic<bool> taken{false};
    std::atomic<int> waits{0};
    std::string failure;
    // A second run is another process with handles of its own, as this thread is.
    std::thread second([&] {
        const HeldFolder again = held(folder);
        Expected<FolderLock> next = lockFolder(again, milliseconds(20000), [&] { ++waits; });
        if (next.ok())
            taken = true;
        else
            failure = next.error().message();
    });
    Sleep(500);
    EXPECT_FALSE(taken.load());
    // Said as the wait starts, once however long it lasts.
    EXPECT_EQ(waits.load(), 1);
    lock.value().release();
    second.join();
    EXPECT_TRUE(taken.load()) << failure;
    EXPECT_EQ(waits.load(), 1);
}

TEST(FolderLock, GivesUpAfterTheBoundWithAClearLine) {
    const std::string folder = testhelp::scratchFolder("lock-bound") + "\\backup_x86";
    const HeldFolder first = held(folder);
    Expected<FolderLock> lock = lockFolder(first, milliseconds(1000));
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    const HeldFolder second = held(folder);
    Expected<FolderLock> next = lockFolder(second, milliseconds(300));
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().message(), timedOut(folder, "300 ms"));
    EXPECT_TRUE(isLockTimeout(next.error()));
}

// A run that was killed holds nothing: the system let go of its lock.
TEST(FolderLock, ALockLeftByAnEndedProcessIsTaken) {
    const std::string folder = testhelp::scratchFolder("lock-ended") + "\\backup_x86";
    Expected<ProcessResult> child =
        runProcess(joinPath({testhelp::helpersFolder(), "child.exe"}), {"lock", folder});
    ASSERT_TRUE(child.ok()) << child.error().message();
    ASSERT_EQ(child.value().standardOutput, "locked") << child.value().standardError;
    const HeldFolder again = held(folder);
    Expected<FolderLock> next = lockFolder(again, milliseconds(2000));
    EXPECT_TRUE(next.ok()) << next.error().message();
}

// The lock is the folder's, not a name made from a path: every spelling that
// leads to the folder meets the same lock.
TEST(FolderLock, OneLockWhateverPathLeadsToTheFolder) {
    const std::string parent =
        testhelp::scratchFolder("lock-spellings") + "\\A folder with a long name";
    const std::string folder = parent + "\\backup_x86";
    testhelp::makeFolder(parent);
    const HeldFolder first = held(folder);
    Expected<FolderLock> lock = lockFolder(first, milliseconds(1000));
    ASSERT_TRUE(lock.ok()) << lock.error().message();

    std::vector<std::string> spellings{folder + "\\", parent + "\\.\\BACKUP_X86",
                                       parent + "\\..\\A FOLDER WITH A LONG NAME\\backup_x86"};
    wchar_t shortName[MAX_PATH];
    const DWORD length = GetShortPathNameW(widen(parent).c_str(), shortName, MAX_PATH);
    if (length > 0 && narrow(std::wstring_view(shortName, length)) != parent)
        spellings.push_back(narrow(std::wstring_view(shortName, length)) + "\\backup_x86");
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        const HeldFolder other = held(spelling);
        Expected<FolderLock> next = lockFolder(other, milliseconds(200));
        ASSERT_FALSE(next.ok());
        EXPECT_TRUE(isLockTimeout(next.error())) << next.error().message();
    }
}

// The lock file is opened through the folder's handle and held without delete
// sharing: no one can delete or swap it while a run holds it; a folder or a
// link in its place is not used.
TEST(FolderLock, TheLockFileIsHeldAndNeverSomethingElse) {
    const std::string folder = testhelp::scratchFolder("lock-file") + "\\backup_x86";
    {
        const HeldFolder first = held(folder);
        Expected<FolderLock> lock = lockFolder(first, milliseconds(1000));
        ASSERT_TRUE(lock.ok()) << lock.error().message();
        const std::wstring file = widen(folder + "\\" + kLockFileName);
        EXPECT_FALSE(DeleteFileW(file.c_str()));
        EXPECT_FALSE(MoveFileExW(file.c_str(), widen(folder + "\\moved").c_str(), 0));
    }
    ASSERT_TRUE(DeleteFileW(widen(folder + "\\" + kLockFileName).c_str()));
    testhelp::makeFolder(folder + "\\" + kLockFileName);
    const HeldFolder again = held(folder);
    Expected<FolderLock> refused = lockFolder(again, milliseconds(200));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "lock " + folder + ": open " + folder + "\\" + kLockFileName + ": it is a folder");
    EXPECT_FALSE(isLockTimeout(refused.error()));
}

}  // namespace
}  // namespace pellowin::win32
