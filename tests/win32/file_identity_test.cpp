// Whether a path names the partial file this run holds, and whether that holds
// what was read back (file_identity), past 260 characters too.
#include "win32/file_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "testhelp.h"
#include "win32/fs.h"
#include "win32/held_file.h"

namespace pellowin {
namespace {

class FileIdentity : public testhelp::ScratchFolderTest {};

TEST_F(FileIdentity, APathIsTheHeldFileOnlyWhenItNamesItAndItHoldsWhatWasRead) {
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
    // The tests' removal stops at paths this long.
    EXPECT_TRUE(win32::deleteHeldFile(held).ok());
    EXPECT_TRUE(testhelp::deleteEntry(folder).ok());
}

}  // namespace
}  // namespace pellowin
