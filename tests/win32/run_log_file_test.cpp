// The run log file in the backup folder (run_log_file): set aside past its
// bound, written in whole lines by several writers at once, refused when it is
// held or a folder has its name, and the same in a folder past MAX_PATH.
#include "win32/run_log_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/run_log.h"
#include "core/winpath.h"
#include "testhelp.h"
#include "win32/clock.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/process.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using std::chrono::hours;

TEST(RunLogFile, SetAsideOnlyWhenLargerThanTheBound) {
    struct Case {
        const char* name;
        std::uint64_t size;
        bool setAside;
    };
    const Case cases[] = {{"empty", 0, false},
                          {"at_the_bound", kRunLogRolloverBytes, false},
                          {"past_the_bound", kRunLogRolloverBytes + 1, true}};
    for (const Case& c : cases) {
        const std::string folder = testhelp::scratchFolder(std::string("Rollover_") + c.name);
        testhelp::writeTextFile(win32::runLogPath(folder), std::string(c.size, 'x'));
        testhelp::writeTextFile(win32::olderRunLogPath(folder), "an older log");
        {
            Expected<win32::RunLogFile> log = win32::RunLogFile::open(folder, kRunLogRolloverBytes);
            ASSERT_TRUE(log.ok()) << log.error().message();
            ASSERT_TRUE(log.value().append("new line\r\n").ok());
        }
        const std::string current = testhelp::readTextFile(win32::runLogPath(folder));
        const std::string older = testhelp::readTextFile(win32::olderRunLogPath(folder));
        if (c.setAside) {
            EXPECT_EQ(current, "new line\r\n") << c.name;
            EXPECT_EQ(older, std::string(c.size, 'x')) << c.name;
        } else {
            // The x's are a last line without its end: it gets one.
            EXPECT_EQ(current, c.size == 0 ? std::string("new line\r\n")
                                           : std::string(c.size, 'x') + "\r\nnew line\r\n")
                << c.name;
            EXPECT_EQ(older, "an older log") << c.name;
        }
    }
}

// A reader that follows the log (sharing reading and writing, not deleting)
// keeps it from being set aside, never from being written.
TEST(RunLogFile, AFollowingReaderNeverStopsTheWriting) {
    const std::string folder = testhelp::scratchFolder("FollowingReader");
    const std::string big(kRunLogRolloverBytes + 1, 'x');
    testhelp::writeTextFile(win32::runLogPath(folder), big);
    {
        const win32::UniqueHandle follower(
            CreateFileW(win32::widen(win32::runLogPath(folder)).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(follower.valid());
        Expected<win32::RunLogFile> log = win32::RunLogFile::open(folder, kRunLogRolloverBytes);
        ASSERT_TRUE(log.ok()) << log.error().message();
        EXPECT_TRUE(log.value().append("new line\r\n").ok());
    }
    EXPECT_EQ(testhelp::readTextFile(win32::runLogPath(folder)), big + "\r\nnew line\r\n");
    EXPECT_FALSE(testhelp::exists(win32::olderRunLogPath(folder)));
}

// Two processes appending at once: every line whole, none lost. Plain
// appending writes lose and split lines here under Wine; the turn-taking lock
// keeps them whole.
TEST(RunLogFile, TwoWritersNeitherLoseNorSplitALine) {
    const std::string folder = testhelp::scratchFolder("TwoWriters");
    const std::string child = joinPath({testhelp::helpersFolder(), "child.exe"});
    constexpr int kLines = 2000;
    Expected<win32::ProcessResult> first = Error("not run");
    std::thread other([&] {
        first = win32::runProcess(child, {"append-log", folder, std::to_string(kLines), "A"});
    });
    Expected<win32::ProcessResult> second =
        win32::runProcess(child, {"append-log", folder, std::to_string(kLines), "B"});
    other.join();
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_EQ(first.value().exitCode, 0u);
    ASSERT_EQ(second.value().exitCode, 0u);
    const std::regex whole("([AB]) ([0-9]+) \\1{200}");
    int next[2] = {0, 0};
    const std::vector<std::string> lines = testhelp::logLinesOf(folder);
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line.substr(0, 80);
        // Each writer's lines in its own order.
        int& expected = next[match[1] == "A" ? 0 : 1];
        EXPECT_EQ(std::stoi(match[2]), expected);
        ++expected;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST(RunLogFile, AHeldLogOrAFolderInItsPlaceCannotBeOpened) {
    const std::string folder = testhelp::scratchFolder("Unwritable");
    testhelp::writeTextFile(win32::runLogPath(folder), "held\r\n");
    {
        // Another program that reads the log and shares nothing but reading.
        const win32::UniqueHandle holder(
            CreateFileW(win32::widen(win32::runLogPath(folder)).c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        Expected<win32::RunLogFile> log = win32::RunLogFile::open(folder, kRunLogRolloverBytes);
        ASSERT_FALSE(log.ok());
        EXPECT_EQ(log.error().message(), win32::systemMessage(ERROR_SHARING_VIOLATION));
    }
    const std::string other = testhelp::scratchFolder("FolderInItsPlace");
    testhelp::makeFolder(win32::runLogPath(other));
    EXPECT_FALSE(win32::RunLogFile::open(other, kRunLogRolloverBytes).ok());
    EXPECT_FALSE(win32::RunLogFile::open(joinPath({other, "missing"}), kRunLogRolloverBytes).ok());
}

// A backup folder past MAX_PATH: the log is opened, checked and set aside
// there like anywhere else, never taken for a link.
TEST(RunLogFile, ALongFolderIsLikeAnyOther) {
    Expected<std::string> full = win32::fullPath(testhelp::scratchFolder("LongFolder"), "full");
    ASSERT_TRUE(full.ok());
    std::string folder = full.value();
    const std::string base = folder;
    while (folder.size() < 300) {
        folder = joinPath({folder, std::string(60, 'd')});
        ASSERT_TRUE(CreateDirectoryW(win32::widen("\\\\?\\" + folder).c_str(), nullptr))
            << win32::lastErrorMessage() << " " << folder;
    }
    for (int run = 0; run < 2; ++run) {
        Expected<win32::RunLogFile> log = win32::RunLogFile::open(folder, 10);
        ASSERT_TRUE(log.ok()) << log.error().message();
        ASSERT_TRUE(log.value().append("a line of more than ten bytes\r\n").ok());
    }
    const DWORD older =
        GetFileAttributesW(win32::widen("\\\\?\\" + win32::olderRunLogPath(folder)).c_str());
    EXPECT_NE(older, INVALID_FILE_ATTRIBUTES) << "the first run's log was not set aside";
    // Removed here: the scratch folder's own removal goes by paths this long.
    for (const std::string& log : {win32::runLogPath(folder), win32::olderRunLogPath(folder)})
        DeleteFileW(win32::widen("\\\\?\\" + log).c_str());
    for (; folder.size() > base.size(); folder = parentPath(folder))
        RemoveDirectoryW(win32::widen("\\\\?\\" + folder).c_str());
}

TEST(RunLogFile, ARunIsStillRunningOnlyInItsOwnProcess) {
    const FileTime now = win32::now();
    EXPECT_TRUE(win32::isRunStillRunning(GetCurrentProcessId(), now));
    // This process was made after that start: the id came again.
    EXPECT_FALSE(win32::isRunStillRunning(GetCurrentProcessId(), now - hours(1)));
    EXPECT_FALSE(win32::isRunStillRunning(3, now));
}

}  // namespace
}  // namespace pellowin
