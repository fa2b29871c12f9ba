// The file layer on its own: held folders and files, removal, file times.
#include "win32/fs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "testhelp.h"
#include "win32/filetime.h"
#include "win32/handle.h"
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

TEST_F(Fs, AHeldFileIsWrittenOnceAndNeverOverAnExistingName) {
    Expected<win32::HeldFolder> folder = win32::recreatePrivateFolder(root_ + "\\held");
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
    Expected<win32::HeldFolder> again = win32::recreatePrivateFolder(root_ + "\\held");
    EXPECT_EQ(again.error().message(),
              "remove " + root_ + "\\held: " + win32::systemMessage(ERROR_SHARING_VIOLATION));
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

TEST_F(Fs, SetFileTimesOfAMissingFileNamesOperationAndPath) {
    EXPECT_EQ(win32::setFileTimes(root_ + "\\missing", FileTime(), FileTime()).message(),
              "chtimes " + root_ + "\\missing: " + win32::systemMessage(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace pellowin
