#include "win32/lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/winpath.h"
#include "testhelp.h"
#include "win32/process.h"
#include "win32/security.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

using std::chrono::milliseconds;

// A folder name of the test's own, so that runs of the suite do not meet.
std::string folderFor(const char* test) {
    return "C:\\pellowin-lock-test\\" + std::to_string(GetCurrentProcessId()) + "\\" + test +
           "\\backup_x86";
}

TEST(FolderLock, OneNameForEverySpellingOfAFolder) {
    Expected<std::string> name = folderLockName("C:\\Temp\\Zürich\\backup_x86");
    ASSERT_TRUE(name.ok()) << name.error().message();
    EXPECT_EQ(name.value().rfind("Global\\pellowin-backup-tool-folder-", 0), 0u) << name.value();
    EXPECT_EQ(name.value().find('\\', 7), std::string::npos) << name.value();
    for (const char* same :
         {"c:\\TEMP\\ZÜRICH\\Backup_X86", "C:/Temp/./Zürich/x/../backup_x86\\"}) {
        EXPECT_EQ(folderLockName(same).value(), name.value()) << same;
    }
    for (const char* other : {"C:\\Temp\\Zurich\\backup_x86", "D:\\Temp\\Zürich\\backup_x86"}) {
        EXPECT_NE(folderLockName(other).value(), name.value()) << other;
    }
}

TEST(FolderLock, AnExistingParentCountsUnderEveryNameItHas) {
    const std::string parent = testhelp::scratchFolder("lock-name") + "\\A folder with a long name";
    testhelp::makeFolder(parent);
    wchar_t shortName[MAX_PATH];
    const DWORD length = GetShortPathNameW(widen(parent).c_str(), shortName, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string shortParent = narrow(std::wstring_view(shortName, length));
    if (shortParent == parent) GTEST_SKIP() << "no short name on this file system";
    EXPECT_EQ(folderLockName(shortParent + "\\backup_x86").value(),
              folderLockName(parent + "\\backup_x86").value())
        << shortParent;
}

TEST(FolderLock, ASecondTakerWaitsUntilTheFirstLetsGo) {
    const std::string folder = folderFor("waits");
    Expected<FolderLock> first = lockFolder(folder, milliseconds(1000));
    ASSERT_TRUE(first.ok()) << first.error().message();

    std::atomic<bool> taken{false};
    std::string failure;
    // A mutex belongs to a thread: the second taker is another thread, as a
    // second run is another process.
    std::thread second([&] {
        Expected<FolderLock> lock = lockFolder(folder, milliseconds(20000));
        if (lock.ok())
            taken = true;
        else
            failure = lock.error().message();
    });
    Sleep(500);
    EXPECT_FALSE(taken.load());
    first.value().release();
    second.join();
    EXPECT_TRUE(taken.load()) << failure;
}

TEST(FolderLock, GivesUpAfterTheBoundWithAClearLine) {
    const std::string folder = folderFor("bound");
    Expected<FolderLock> first = lockFolder(folder, milliseconds(1000));
    ASSERT_TRUE(first.ok()) << first.error().message();
    std::string failure;
    std::thread second([&] { failure = lockFolder(folder, milliseconds(300)).error().message(); });
    second.join();
    EXPECT_EQ(failure, "lock " + folder +
                           ": another run has held it for 300 ms: " + systemMessage(WAIT_TIMEOUT));
}

// A run that was killed leaves the mutex abandoned: the next run takes it.
TEST(FolderLock, ALockLeftByAnEndedProcessIsTaken) {
    const std::string folder = folderFor("abandoned");
    Expected<ProcessResult> child =
        runProcess(joinPath({testhelp::helpersFolder(), "child.exe"}), {"lock", folder});
    ASSERT_TRUE(child.ok()) << child.error().message();
    ASSERT_EQ(child.value().standardOutput, "locked") << child.value().standardError;
    Expected<FolderLock> next = lockFolder(folder, milliseconds(2000));
    EXPECT_TRUE(next.ok()) << next.error().message();
}

TEST(FolderLock, TheMutexIsThisAccountsOwnAndClosedToOthers) {
    Expected<FolderLock> lock = lockFolder(folderFor("security"), milliseconds(1000));
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    Expected<std::string> user = currentUserSid();
    ASSERT_TRUE(user.ok());
    const testhelp::SecurityReadBack security = testhelp::objectSecurity(lock.value().handle());
    EXPECT_EQ(security.owner, user.value());
    EXPECT_TRUE(security.daclProtected);
    const std::vector<testhelp::AccessEntry> expected{
        {user.value(), MUTANT_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, 0},
        {"S-1-5-18", MUTANT_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, 0},
        {"S-1-5-32-544", MUTANT_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, 0}};
    EXPECT_EQ(security.entries, expected);
}

// A mutex of that name made beforehand by another account (which could hold
// or release it at will) is refused, not waited on.
TEST(FolderLock, AMutexOwnedByAnotherAccountIsRefused) {
    const std::string folder = folderFor("squatted");
    const std::string name = folderLockName(folder).value();
    const std::string stranger = "S-1-5-21-1000-2000-3000-1001";
    UniqueHandle squatter(testhelp::createMutexOwnedBy(name, stranger));
    if (!squatter.valid() || testhelp::objectSecurity(squatter.get()).owner != stranger)
        GTEST_SKIP() << "this system does not let a mutex be made with another owner";
    Expected<FolderLock> lock = lockFolder(folder, milliseconds(1000));
    EXPECT_EQ(lock.error().message(),
              "lock " + folder + ": " + name + " belongs to another account (" + stranger + ")");
}

}  // namespace
}  // namespace pellowin::win32
