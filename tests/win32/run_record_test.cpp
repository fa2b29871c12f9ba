#include "run_record.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "core/run_log.h"
#include "core/winpath.h"
#include "retention.h"
#include "testhelp.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/process.h"
#include "win32/run_log_file.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using std::chrono::hours;

std::vector<std::string> logLinesOf(const std::string& folder) {
    std::vector<std::string> lines;
    std::istringstream text(testhelp::readTextFile(win32::runLogPath(folder)));
    for (std::string line; std::getline(text, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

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
            EXPECT_EQ(current, std::string(c.size, 'x') + "new line\r\n") << c.name;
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
    EXPECT_EQ(testhelp::readTextFile(win32::runLogPath(folder)), big + "new line\r\n");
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
    const std::vector<std::string> lines = logLinesOf(folder);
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

// Retention's deletions reach the log with their times, a deletion that fails
// with the system's message, and the two logs are never candidates.
TEST(RunRecord, RetentionDeletionsAndFailuresAreLogged) {
    const std::string folder = testhelp::scratchFolder("RetentionLogged");
    const FileTime old = win32::now() - hours(2000);
    for (const char* name : {"a_2020_01_01.backup", "b_2020_01_02.backup", "c_2020_0.b~0123abcd"}) {
        testhelp::writeTextFile(joinPath({folder, name}), "archive");
        testhelp::setFileTime(joinPath({folder, name}), old);
    }
    testhelp::writeTextFile(win32::olderRunLogPath(folder), "older log\r\n");
    testhelp::setFileTime(win32::olderRunLogPath(folder), old);
    const std::string held = joinPath({folder, "b_2020_01_02.backup"});
    {
        RunRecord record;
        record.start(RunSettings{"h", "d", folder, "n", 0, 30}, true);
        testhelp::setFileTime(win32::runLogPath(folder), old);
        const win32::UniqueHandle holder(CreateFileW(win32::widen(held).c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        deleteOldBackups(folder, 30, record);
        record.finish(0);
    }
    EXPECT_TRUE(testhelp::exists(win32::runLogPath(folder)));
    EXPECT_TRUE(testhelp::exists(win32::olderRunLogPath(folder)));
    EXPECT_TRUE(testhelp::exists(held));
    EXPECT_FALSE(testhelp::exists(joinPath({folder, "a_2020_01_01.backup"})));

    const std::string oldText = win32::isoLocalTime(old);
    std::vector<std::string> texts;
    for (const std::string& line : logLinesOf(folder)) {
        // "<time> [<pid>] <text>"
        const std::size_t text = line.find("] ");
        ASSERT_NE(text, std::string::npos) << line;
        texts.push_back(line.substr(text + 2));
    }
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[2], "retention deleted a_2020_01_01.backup (last written " + oldText + ")");
    EXPECT_EQ(texts[3], "retention could not delete " + held + ": " +
                            win32::systemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(texts[4], "retention deleted c_2020_0.b~0123abcd (last written " + oldText + ")");
    EXPECT_EQ(texts[5].rfind("run ended ", 0), 0u) << texts[5];
}

}  // namespace
}  // namespace pellowin
