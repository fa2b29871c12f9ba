// The file calls by path (fs): folders made with their parents at any length,
// the failures that name what stopped them, and an entry past 260 characters
// opened as it is and deleted through its handle.
#include "win32/fs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/winpath.h"
#include "support/files.h"
#include "testhelp.h"
#include "win32/syserror.h"

namespace pellowin {
namespace {

class Fs : public testhelp::ScratchFolderTest {};

TEST_F(Fs, MakeDirsNamesTheParentThatStopsIt) {
    // A file where a parent folder should be: the parent is the path reported.
    testhelp::writeTextFile(root_ + "\\file", "in the way");
    EXPECT_EQ(win32::makeDirs(root_ + "\\file\\backup_x86").message(),
              "mkdir " + root_ + "\\file: " + win32::systemMessage(ERROR_ALREADY_EXISTS));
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
    // The tests' removal stops at paths this long; the folders go one by one.
    EXPECT_TRUE(testhelp::deleteEntry(deep).ok());
    EXPECT_TRUE(testhelp::deleteEntry(parentPath(deep)).ok());

    testhelp::writeTextFile(root_ + "\\file", "in the way");
    EXPECT_EQ(win32::makeFolders(root_ + "\\file\\x\\y").error().message(),
              root_ + "\\file is a file, not a folder");
    EXPECT_EQ(win32::makeFolders(root_ + "\\file").error().message(),
              root_ + "\\file is a file, not a folder");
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
    EXPECT_TRUE(testhelp::deleteEntry(folder).ok());
}

}  // namespace
}  // namespace pellowin
