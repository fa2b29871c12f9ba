// The file layer on its own (held_fs and fs): held folders and files, what the
// system says of a folder's owner, removal, file times.
#include "win32/fs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "testhelp.h"
#include "win32/filetime.h"
#include "win32/handle.h"
#include "win32/held_fs.h"
#include "win32/security.h"
#include "win32/syserror.h"

namespace pellowin {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

class Fs : public ::testing::Test {
protected:
    void SetUp() override { root_ = testhelp::scratchFolderBeyondAscii(); }
    // Nothing a test made stays held once it is over.
    void TearDown() override {
        if (!HasFailure()) {
            EXPECT_TRUE(win32::removeTree(root_).ok());
        }
    }

    std::string root_;
};

// "The account's own" is what the system says of the folder's owner and
// access list: the folder the tool makes is, one made with the security the
// temp folder passes on is not.
// "The account's own" is what the system says of the folder's owner and
// access list: the folder the tool makes is, one made with the security the
// temp folder passes on is not.
TEST_F(Fs, OwnershipIsReadThroughTheHandle) {
    Expected<std::string> user = win32::currentUserSid();
    ASSERT_TRUE(user.ok()) << user.error().message();
    Expected<win32::HeldFolder> made = win32::createPrivateFolder(root_ + "\\private");
    ASSERT_TRUE(made.ok()) << made.error().message();
    Expected<win32::Ownership> own = win32::readOwnership(made.value().handle(), user.value());
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_TRUE(own.value().accountsOwn()) << own.value().strangers.front();
    EXPECT_TRUE(own.value().owner.ends_with("(" + user.value() + ")")) << own.value().owner;

    ASSERT_TRUE(win32::makeDirs(root_ + "\\plain").ok());
    Expected<win32::OpenedFolder> plain = win32::openOrCreatePrivateFolder(root_ + "\\plain");
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_FALSE(plain.value().created);
    Expected<win32::Ownership> other =
        win32::readOwnership(plain.value().folder.handle(), user.value());
    ASSERT_TRUE(other.ok()) << other.error().message();
    EXPECT_FALSE(other.value().accountsOwn());
    EXPECT_FALSE(other.value().strangers.empty());
    // Someone else's account, as another user's folder would be owned.
    Expected<win32::Ownership> stranger =
        win32::readOwnership(made.value().handle(), "S-1-5-21-1000-2000-3000-1001");
    ASSERT_TRUE(stranger.ok());
    EXPECT_FALSE(stranger.value().ownerTrusted);
    EXPECT_EQ(win32::removeHeldFolder(made.value()).message(), "");
    EXPECT_FALSE(testhelp::exists(root_ + "\\private"));
}

TEST_F(Fs, AHeldFileIsWrittenOnceAndNeverOverAnExistingName) {
    Expected<win32::HeldFolder> folder = win32::createPrivateFolder(root_ + "\\held");
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    Expected<win32::UniqueHandle> first =
        win32::writeHeldFile(folder.value(), "a.dll", "first", FileTime(), FileTime());
    ASSERT_TRUE(first.ok()) << first.error().message();
    Expected<win32::UniqueHandle> second =
        win32::writeHeldFile(folder.value(), "a.dll", "second", FileTime(), FileTime());
    EXPECT_EQ(second.error().message(),
              "open " + root_ + "\\held\\a.dll: " + win32::systemMessage(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(testhelp::readTextFile(root_ + "\\held\\a.dll"), "first");
    // A second folder at the same place would not be this call's own.
    Expected<win32::HeldFolder> again = win32::createPrivateFolder(root_ + "\\held");
    EXPECT_EQ(again.error().message(),
              "open " + root_ + "\\held: " + win32::systemMessage(ERROR_ALREADY_EXISTS));
}

TEST_F(Fs, RemoveTreeOfNothingIsFine) {
    EXPECT_TRUE(win32::removeTree(root_ + "\\missing").ok());
    EXPECT_TRUE(win32::removeTree(root_ + "\\missing\\below").ok());
}

TEST_F(Fs, SetFileTimesKeepsTheCreationTime) {
    if (!testhelp::keepsCreationTime(root_))
        GTEST_SKIP() << "this file system has no creation time of its own";
    const std::string path = root_ + "\\f.txt";
    testhelp::writeTextFile(path, "x");
    const testhelp::FileTimes before = testhelp::fileTimes(path);
    // Down to the tick the file system keeps.
    const FileTime access =
        FileTime::fromSysTime(sys_seconds(seconds(1500000000))) + FileTicks(12345);
    const FileTime modify = FileTime::fromSysTime(sys_seconds(seconds(4102444800)));
    ASSERT_TRUE(win32::setFileTimes(path, access, modify).ok());
    const testhelp::FileTimes after = testhelp::fileTimes(path);
    EXPECT_EQ(after.creation, before.creation);
    EXPECT_EQ(after.access, access);
    EXPECT_EQ(after.modification, modify);
}

TEST_F(Fs, DiskFailuresNameOperationAndPath) {
    // A file where a parent folder should be: the parent is the path reported.
    testhelp::writeTextFile(root_ + "\\file", "in the way");
    EXPECT_EQ(win32::makeDirs(root_ + "\\file\\backup_x86").message(),
              "mkdir " + root_ + "\\file: " + win32::systemMessage(ERROR_ALREADY_EXISTS));

    // A folder in place of the file cannot be opened as one.
    ASSERT_TRUE(win32::makeDirs(root_ + "\\backup_x86\\hello.txt").ok());
    EXPECT_EQ(
        win32::writeFile(root_ + "\\backup_x86\\hello.txt", "hello").message(),
        "open " + root_ + "\\backup_x86\\hello.txt: " + win32::systemMessage(ERROR_ACCESS_DENIED));

    EXPECT_EQ(win32::setFileTimes(root_ + "\\missing", FileTime(), FileTime()).message(),
              "chtimes " + root_ + "\\missing: " + win32::systemMessage(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace pellowin
