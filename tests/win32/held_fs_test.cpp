// Folders and files held through handles (held_fs): what the system says of a
// held folder's owner and access list, and files written once, never over an
// existing name.
#include "win32/held_fs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "testhelp.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/lock.h"
#include "win32/security.h"
#include "win32/syserror.h"

namespace pellowin {
namespace {

class HeldFs : public testhelp::ScratchFolderTest {};

// "The account's own" is what the system says of the folder's owner and
// access list: the folder the tool makes is, one made with the security the
// temp folder passes on is not.
TEST_F(HeldFs, OwnershipIsReadThroughTheHandle) {
    Expected<std::string> user = win32::currentUserSid();
    ASSERT_TRUE(user.ok()) << user.error().message();
    Expected<win32::HeldFolder> made = win32::createPrivateFolder(root_ + "\\private");
    ASSERT_TRUE(made.ok()) << made.error().message();
    Expected<win32::Ownership> own = win32::readOwnership(made.value().handle(), user.value());
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_TRUE(own.value().accountsOwn()) << own.value().strangers.front();
    EXPECT_TRUE(own.value().owner.ends_with("(" + user.value() + ")")) << own.value().owner;

    ASSERT_TRUE(win32::makeDirs(root_ + "\\plain").ok());
    // Opened as it is, not made anew: its own security stays.
    Expected<win32::HeldFolder> plain = win32::openOrCreatePrivateFolder(root_ + "\\plain");
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    Expected<win32::Ownership> other = win32::readOwnership(plain.value().handle(), user.value());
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

TEST_F(HeldFs, AHeldFileIsWrittenOnceAndNeverOverAnExistingName) {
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

// Runs that find no lock file at once all get the one file: the one whose
// create comes second opens the file the first made instead of failing.
TEST_F(HeldFs, RunsThatCreateTheLockFileAtOnceAllOpenIt) {
    constexpr int kRuns = 6;
    for (int round = 0; round < 20; ++round) {
        Expected<win32::HeldFolder> folder =
            win32::createPrivateFolder(root_ + "\\lock" + std::to_string(round));
        ASSERT_TRUE(folder.ok()) << folder.error().message();
        std::vector<std::string> failures(kRuns);
        std::vector<std::thread> runs;
        runs.reserve(kRuns);
        for (int run = 0; run < kRuns; ++run) {
            runs.emplace_back([&, run] {
                Expected<win32::UniqueHandle> lock =
                    win32::openHeldLockFile(folder.value(), win32::kLockFileName);
                if (!lock.ok()) failures[run] = lock.error().message();
            });
        }
        for (std::thread& run : runs) run.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "") << "round " << round;
    }
}

}  // namespace
}  // namespace pellowin
