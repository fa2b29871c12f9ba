/*
 * Runs RunRecord against real log files in scratch folders and checks the text it leaves there.
 * One test plants a log holding an unfinished run and looks for the report that later runs add.
 * The other puts aged files beside the log, lets deleteOldBackups work through the same record,
 * and compares both the surviving files and the logged lines. In both, start comes before finish,
 * and the log is read back after the record has gone out of scope.
 */
#include "run_record.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run_log.h"
#include "core/winpath.h"
#include "retention.h"
#include "testhelp.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/run_log_file.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using std::chrono::hours;

// A run's settings with its log in `folder`, and -suppress-messages.
Settings quietSettings(const std::string& folder, std::int64_t daysToKeepFile) {
    Settings settings;
    settings.hostname = "h";
    settings.database = "d";
    settings.backupFolder = folder;
    settings.backupName = "n";
    settings.daysToKeepFile = daysToKeepFile;
    settings.suppressMessages = 1;
    return settings;
}

// A run that ended without its last line is reported by the next run once,
// and not while its process still runs.
TEST(RunRecord, AnUnfinishedRunIsReportedOnce) {
    const std::string folder = testhelp::scratchFolder("UnfinishedRun");
    // Process ids are multiples of four: 3 is never one.
    const std::string gone = "2020-01-01T00:00:00+01:00";
    const std::string running = win32::isoLocalTime(win32::now());
    const std::uint32_t self = GetCurrentProcessId();
    // Two runs lack an ending: process 3, whose last line is the pg_dump one, and this test's own
    // process, which is certainly alive. The report must quote the last line tagged [3], not the
    // last line of the file.
    const std::string fixture =
        gone + " [3] run started " + gone + ", process 3, account A\\b, pellowin-backup\r\n" +
        gone + " [3] settings: host h, database d\r\n" + gone + " [3] pg_dump: dumping\r\n" +
        running + " [" + std::to_string(self) + "] run started " + running + ", process " +
        std::to_string(self) + ", account A\\b, pellowin-backup\r\n";
    testhelp::writeTextFile(win32::runLogPath(folder), fixture);
    // Rereads the log on each call and keeps the lines that report an unfinished run, whichever
    // process they name.
    const auto reports = [&] {
        std::vector<std::string> found;
        for (const std::string& line : testhelp::logLinesOf(folder))
            if (line.find("] the run of process ") != std::string::npos) found.push_back(line);
        return found;
    };
    // The first pass should add the report and the second should find it already made. A report
    // repeated by the second pass, or one about the live process, would raise the count above one.
    for (int run = 0; run < 2; ++run) {
        RunRecord record;
        record.start(quietSettings(folder, 0));
        record.finish(RunOutcome::backupSucceeded, 0);
    }
    const std::vector<std::string> found = reports();
    ASSERT_EQ(found.size(), 1u);
    const std::string expected = "] the run of process 3 started at " + gone +
                                 " did not finish; its last line was: " + gone +
                                 " [3] pg_dump: dumping";
    // Compares the end of the line, because the reporting run's own time and process id in front
    // vary.
    EXPECT_EQ(found[0].substr(found[0].size() - expected.size()), expected) << found[0];
}

// Retention's deletions reach the log with their times, a deletion that fails
// with the system's message, and the two logs are never candidates.
TEST(RunRecord, RetentionDeletionsAndFailuresAreLogged) {
    const std::string folder = testhelp::scratchFolder("RetentionLogged");
    // 2000 hours is a little over 83 days, well past the 30 days of retention used below.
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
        record.start(quietSettings(folder, 30));
        // Aged after start, so that the current log is also older than the limit when retention
        // looks at the folder.
        testhelp::setFileTime(win32::runLogPath(folder), old);
        // Sharing for reading but not for deletion makes the system refuse to delete this file
        // with ERROR_SHARING_VIOLATION while the handle is open.
        const win32::UniqueHandle holder(CreateFileW(win32::widen(held).c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        deleteOldBackups(folder, 30, record);
        record.finish(RunOutcome::backupSucceeded, 0);
    }
    EXPECT_TRUE(testhelp::exists(win32::runLogPath(folder)));
    EXPECT_TRUE(testhelp::exists(win32::olderRunLogPath(folder)));
    EXPECT_TRUE(testhelp::exists(held));
    EXPECT_FALSE(testhelp::exists(joinPath({folder, "a_2020_01_01.backup"})));

    const std::string oldText = win32::isoLocalTime(old);
    std::vector<std::string> texts;
    for (const std::string& line : testhelp::logLinesOf(folder)) {
        // "<time> [<pid>] <text>"
        const std::size_t text = line.find("] ");
        ASSERT_NE(text, std::string::npos) << line;
        texts.push_back(line.substr(text + 2));
    }
    // Two lines precede retention's three, which follow in name order, and the run's ending comes
    // last.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[2], "retention deleted a_2020_01_01.backup (last written " + oldText + ")");
    EXPECT_EQ(texts[3], "retention could not delete " + held + ": " +
                            win32::systemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(texts[4], "retention deleted c_2020_0.b~0123abcd (last written " + oldText + ")");
    EXPECT_EQ(texts[5].rfind("run ended ", 0), 0u) << texts[5];
}

}  // namespace
}  // namespace pellowin
