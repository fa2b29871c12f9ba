#include "backup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/backup_plan.h"
#include "core/run_log.h"
#include "core/winpath.h"
#include "run_record.h"
#include "testhelp.h"
#include "win32/fs.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using testhelp::ScopedVariable;
using testhelp::StdoutToFile;

// Bytes `from` to `to` of child.exe's failure-flood body: lines of 63 'e's.
std::string floodBytes(std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to; ++i) bytes += i % 64 == 63 ? '\n' : 'e';
    return bytes;
}

TEST(MakeBackup, FloodingPgDumpGivesACappedFailureLineInBoundedMemory) {
    // A stand-in pg_dump (child.exe under that name) that writes 64 MiB to
    // each stream and fails.
    const std::string scratch = testhelp::scratchFolder("MakeBackupFlood");
    const std::string temp = joinPath({scratch, "temp"});
    const std::string program = joinPath({temp, "backup_x86", "pg_dump.exe"});
    ASSERT_TRUE(win32::makeDirs(joinPath({temp, "backup_x86"})).ok());
    ASSERT_TRUE(CopyFileW(win32::widen(joinPath({testhelp::helpersFolder(), "child.exe"})).c_str(),
                          win32::widen(program).c_str(), TRUE));
    const std::string out = joinPath({scratch, "out"});
    testhelp::makeFolder(out);
    const std::size_t flood = 64u << 20;
    const std::string password = "Pa55-w0rd-that-never-shows";

    const std::size_t before = testhelp::peakWorkingSet();
    std::string printed;
    bool made = true;
    {
        ScopedVariable tempVariable("TEMP", temp);
        ScopedVariable standIn("PELLOWIN_STAND_IN", "failure-flood " + std::to_string(flood));
        ScopedVariable secret("PGPASSWORD", password);
        StdoutToFile captured(joinPath({scratch, "stdout.txt"}));
        RunRecord record;
        Settings settings;
        settings.backupFolder = out;
        settings.backupName = "nightly.backup";
        made = makeBackup(ClientSet(joinPath({temp, "backup_x86"})), settings, record).has_value();
        printed = captured.text();
    }
    const std::size_t after = testhelp::peakWorkingSet();

    EXPECT_FALSE(made);
    // The partial's name is random: take it from the echo, which must be of its form.
    const std::size_t shown = printed.find(" -f");
    const std::size_t shownEnd = printed.find("]\n");
    ASSERT_NE(shown, std::string::npos);
    ASSERT_NE(shownEnd, std::string::npos);
    const std::string partial = printed.substr(shown + 3, shownEnd - shown - 3);
    EXPECT_EQ(parentPath(partial), out);
    EXPECT_TRUE(isPartialFileNameOf(fileNamePart(partial), "nightly.backup")) << partial;
    const std::string echo =
        commandLineEcho(program, pgDumpArguments("localhost", "quenlor", partial, 0)) + "\n";
    // Standard error: a first line, the flood, a last line; the first and the
    // last 64 KiB of it are kept.
    const std::string firstLine = "pg_dump: error: the first line\n";
    const std::string lastLine = "pg_dump: error: the last line\n";
    const std::size_t total = firstLine.size() + flood + lastLine.size();
    const std::string head = firstLine + floodBytes(0, 65536 - firstLine.size());
    const std::string tail = floodBytes(flood - (65536 - lastLine.size()), flood) + lastLine;
    const std::string expected = echo + "exit status 1: " +
                                 childOutputText(head + "\n[... " + std::to_string(total - 131072) +
                                                 " bytes left out ...]\n" + tail) +
                                 "\n";
    EXPECT_EQ(printed.size(), expected.size());
    EXPECT_TRUE(printed == expected) << "printed begins: " << printed.substr(0, 400);
    EXPECT_EQ(printed.find(password), std::string::npos);
    // The failed run leaves no partial file and no archive.
    EXPECT_FALSE(testhelp::exists(joinPath({out, "nightly.backup"})));
    EXPECT_FALSE(testhelp::exists(partial));
    // Holding the streams whole would take 128 MiB and more.
    EXPECT_LT(after - before, 16u << 20) << "peak working set " << before << " -> " << after;
    std::printf(
        "[ figures  ] stand-in pg_dump, 2 x 64 MiB of output: peak working set %zu -> %zu "
        "bytes\n",
        before, after);
}

}  // namespace
}  // namespace pellowin
