// The file layer on its own (held_fs and fs): held folders and files, what the
// system says of a folder's owner, removal, file times.
#include "win32/fs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "core/winpath.h"
#include "testhelp.h"
#include "win32/file_identity.h"
#include "win32/filetime.h"
#include "win32/handle.h"
#include "win32/held_file.h"
#include "win32/held_fs.h"
#include "win32/security.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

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

TEST_F(Fs, MakeFoldersMakesParentsAtAnyLengthAndNamesWhatStopsIt) {
    const std::string deep = root_ + "\\a\\" + std::string(150, 'b') + "\\" + std::string(150, 'c');
    ASSERT_GT(deep.size(), 300U);
    Expected<bool> made = win32::makeFolders(deep);
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_TRUE(made.value());
    made = win32::makeFolders(deep);
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_FALSE(made.value()) << "an existing folder is not made again";
    EXPECT_TRUE(win32::listFolder(deep).ok());
    // removeTree stops at paths this long; the folders go one by one.
    EXPECT_TRUE(win32::deleteEntry(deep).ok());
    EXPECT_TRUE(win32::deleteEntry(parentPath(deep)).ok());

    testhelp::writeTextFile(root_ + "\\file", "in the way");
    EXPECT_EQ(win32::makeFolders(root_ + "\\file\\x\\y").error().message(),
              root_ + "\\file is a file, not a folder");
    EXPECT_EQ(win32::makeFolders(root_ + "\\file").error().message(),
              root_ + "\\file is a file, not a folder");
}

TEST_F(Fs, APathIsTheHeldFileOnlyWhenItNamesItAndItHoldsWhatWasRead) {
    // Past 260 characters: the partial is made and checked through the extended-length form.
    const std::string folder = root_ + "\\" + std::string(200, 'f');
    ASSERT_TRUE(win32::makeFolders(folder).ok());
    const std::string path = folder + "\\" + std::string(100, 'p') + ".b~0123abcd";
    win32::HeldFile held = testhelp::heldPartialWith(path, "PGDMP12345");
    ASSERT_TRUE(held.held());
    EXPECT_TRUE(win32::checkPathIsHeldFile(held.handle(), path, 10).ok());
    EXPECT_EQ(
        win32::checkPathIsHeldFile(held.handle(), path, 9).message(),
        "verify " + path + ": the partial file this run holds has 10 bytes, but 9 were read back");

    // The same bytes in another file of another name: not the one held.
    const std::string other = root_ + "\\other.b~0123abcd";
    testhelp::writeTextFile(other, "PGDMP12345");
    EXPECT_EQ(
        win32::checkPathIsHeldFile(held.handle(), other, 10).message(),
        "verify " + other + ": the path names another file than the partial file this run holds");

    const std::string emptyPath = root_ + "\\empty.b~0123abcd";
    const win32::HeldFile empty = testhelp::heldPartialWith(emptyPath, "");
    ASSERT_TRUE(empty.held());
    EXPECT_EQ(win32::checkPathIsHeldFile(empty.handle(), emptyPath, 0).message(),
              "verify " + emptyPath + ": the partial file this run holds is empty");
    // removeTree stops at paths this long.
    EXPECT_TRUE(win32::deleteHeldFile(held).ok());
    EXPECT_TRUE(win32::deleteEntry(folder).ok());
}

TEST_F(Fs, AnEntryPast260CharactersIsOpenedAsItIsAndDeleted) {
    // As retention opens an archive: by its name in the folder, then through its handle.
    const std::string folder = root_ + "\\" + std::string(200, 'f');
    ASSERT_TRUE(win32::makeFolders(folder).ok());
    const std::string name = std::string(80, 'o') + ".backup";
    testhelp::writeTextFile(extendedLengthPath(folder + "\\" + name), "old");
    Expected<win32::OpenedEntry> entry = win32::openFolderEntry(folder, name);
    ASSERT_TRUE(entry.ok()) << entry.error().message();
    EXPECT_EQ(entry.value().kind(), win32::EntryKind::file);
    EXPECT_TRUE(win32::deleteOpenedEntry(entry.value()).ok());
    EXPECT_EQ(win32::listFolder(folder).value(), std::vector<std::string>{});
    EXPECT_TRUE(win32::deleteEntry(folder).ok());
}

}  // namespace
}  // namespace pellowin
