#include "backup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "core/backup_plan.h"
#include "core/winpath.h"
#include "testing.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

// Shared with the verification's tests.
using testing::ScopedVariable;
using testing::StdoutToFile;

// Bytes `from` to `to` of child.exe's failure-flood body: lines of 63 'e's.
std::string floodBytes(std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to; ++i) bytes += i % 64 == 63 ? '\n' : 'e';
    return bytes;
}

TEST(MakeBackup, FloodingPgDumpGivesACappedFailureLineInBoundedMemory) {
    // A stand-in pg_dump (child.exe under that name) that writes 64 MiB to
    // each stream and fails.
    const std::string scratch = testing::scratchFolder("MakeBackupFlood");
    const std::string temp = joinPath({scratch, "temp"});
    const std::string program = joinPath({temp, "backup_x86", "pg_dump.exe"});
    ASSERT_TRUE(win32::makeDirs(joinPath({temp, "backup_x86"})).ok());
    ASSERT_TRUE(CopyFileW(win32::widen(joinPath({testing::helpersFolder(), "child.exe"})).c_str(),
                          win32::widen(program).c_str(), TRUE));
    const std::string out = joinPath({scratch, "out"});
    testing::makeFolder(out);
    const std::size_t flood = 64u << 20;
    const std::string password = "Pa55-w0rd-that-never-shows";

    const std::size_t before = testing::peakWorkingSet();
    std::string printed;
    int result = -1;
    {
        ScopedVariable tempVariable("TEMP", temp);
        ScopedVariable standIn("PELLOWIN_STAND_IN", "failure-flood " + std::to_string(flood));
        ScopedVariable secret("PGPASSWORD", password);
        StdoutToFile captured(joinPath({scratch, "stdout.txt"}));
        result = makeBackup("quenlor", "localhost", out, "nightly.backup", 0, 0).result;
        printed = captured.text();
    }
    const std::size_t after = testing::peakWorkingSet();

    EXPECT_EQ(result, 0);
    const std::string partial =
        partialFileName(joinPath({out, "nightly.backup"}), GetCurrentProcessId());
    const std::string echo =
        commandLineEcho(program, pgDumpArguments("localhost", "quenlor", partial, 0)) + "\n";
    // Standard error: a first line, the flood, a last line; the first and the
    // last 64 KiB of it are kept.
    const std::string firstLine = "pg_dump: error: the first line\n";
    const std::string lastLine = "pg_dump: error: the last line\n";
    const std::size_t total = firstLine.size() + flood + lastLine.size();
    const std::string head = firstLine + floodBytes(0, 65536 - firstLine.size());
    const std::string tail = floodBytes(flood - (65536 - lastLine.size()), flood) + lastLine;
    const std::string expected = echo + "exit status 1: " + head + "\n[... " +
                                 std::to_string(total - 131072) + " bytes left out ...]\n" + tail +
                                 "\n";
    EXPECT_EQ(printed.size(), expected.size());
    EXPECT_TRUE(printed == expected) << "printed begins: " << printed.substr(0, 400);
    EXPECT_EQ(printed.find(password), std::string::npos);
    // The failed run leaves no partial file and no archive.
    EXPECT_FALSE(testing::exists(joinPath({out, "nightly.backup"})));
    EXPECT_FALSE(testing::exists(
        joinPath({out, "nightly.backup." + std::to_string(GetCurrentProcessId()) + ".partial"})));
    // Holding the streams whole would take 128 MiB and more.
    EXPECT_LT(after - before, 16u << 20) << "peak working set " << before << " -> " << after;
    std::printf(
        "[ figures  ] stand-in pg_dump, 2 x 64 MiB of output: peak working set %zu -> %zu "
        "bytes\n",
        before, after);
}

}  // namespace
}  // namespace pellowin
