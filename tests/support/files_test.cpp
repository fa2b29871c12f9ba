// The tests' own file calls (support/files): the failures they name, times
// set with the creation time kept, and the removal of what is not there.
#include "support/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "win32/fs.h"
#include "win32/syserror.h"
#include "win32/testhelp.h"

namespace pellowin {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

class SupportFiles : public testhelp::ScratchFolderTest {};

TEST_F(SupportFiles, FailuresNameOperationAndPath) {
    // A folder in place of the file cannot be opened as one.
    ASSERT_TRUE(win32::makeDirs(root_ + "\\backup_x86\\hello.txt").ok());
    EXPECT_EQ(
        testhelp::writeFile(root_ + "\\backup_x86\\hello.txt", "hello").message(),
        "open " + root_ + "\\backup_x86\\hello.txt: " + win32::systemMessage(ERROR_ACCESS_DENIED));

    EXPECT_EQ(testhelp::setFileTimes(root_ + "\\missing", FileTime(), FileTime()).message(),
              "chtimes " + root_ + "\\missing: " + win32::systemMessage(ERROR_FILE_NOT_FOUND));
}

TEST_F(SupportFiles, RemoveTreeOfNothingIsFine) {
    EXPECT_TRUE(testhelp::removeTree(root_ + "\\missing").ok());
    EXPECT_TRUE(testhelp::removeTree(root_ + "\\missing\\below").ok());
}

TEST_F(SupportFiles, SetFileTimesKeepsTheCreationTime) {
    if (!testhelp::keepsCreationTime(root_))
        GTEST_SKIP() << "this file system has no creation time of its own";
    const std::string path = root_ + "\\f.txt";
    testhelp::writeTextFile(path, "x");
    const testhelp::FileTimes before = testhelp::fileTimes(path);
    // Down to the tick the file system keeps.
    const FileTime access =
        FileTime::fromSysTime(sys_seconds(seconds(1500000000))) + FileTicks(12345);
    const FileTime modify = FileTime::fromSysTime(sys_seconds(seconds(4102444800)));
    ASSERT_TRUE(testhelp::setFileTimes(path, access, modify).ok());
    const testhelp::FileTimes after = testhelp::fileTimes(path);
    EXPECT_EQ(after.creation, before.creation);
    EXPECT_EQ(after.access, access);
    EXPECT_EQ(after.modification, modify);
}

}  // namespace
}  // namespace pellowin
