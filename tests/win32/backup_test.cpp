#include "backup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "core/backup_plan.h"
#include "core/winpath.h"
#include "run_record.h"
#include "testing.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

// Standard output sent into a file for as long as the object lives; a pipe
// would fill, since nothing reads it while the backup job writes.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path) : path_(path) {
        file_.reset(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    ~StdoutToFile() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }
    std::string text() {
        SetStdHandle(STD_OUTPUT_HANDLE, saved_);
        file_.reset();
        return testing::readTextFile(path_);
    }

private:
    std::string path_;
    win32::UniqueHandle file_;
    HANDLE saved_ = nullptr;
};

// An environment variable set for as long as the object lives.
class ScopedVariable {
public:
    ScopedVariable(const std::string& name, const std::string& value) : name_(win32::widen(name)) {
        wchar_t buffer[32768];
        DWORD length = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
        if (length > 0 && length < 32768) saved_ = std::wstring(buffer, length);
        SetEnvironmentVariableW(name_.c_str(), win32::widen(value).c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
    }

private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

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
        RunRecord record;
        result = makeBackup("quenlor", "localhost", out, "nightly.backup", 0, record);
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
