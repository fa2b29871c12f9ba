#include "win32/process.h"

#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/winpath.h"
#include "testing.h"

namespace pellowin::win32 {
namespace {

std::string child() { return joinPath({testing::helpersFolder(), "child.exe"}); }

TEST(RunProcess, ChildReceivesExactlyTheArguments) {
    const std::vector<std::string> arguments{"cmdline",
                                             "",
                                             "two words",
                                             "tab\there",
                                             "quote\"inside",
                                             "trailing\\",
                                             "\\\\server\\share\\",
                                             "ends in quote\\\"",
                                             "Ünïcödé ✓",
                                             "😀 above U+FFFF",
                                             "-fC:\\Back ups\\q.backup",
                                             "%PATH%"};
    Expected<ProcessResult> run = runProcess(child(), arguments);
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().exitCode, 0u);
    std::vector<std::string> expected{child()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(splitCommandLine(run.value().standardOutput), expected);
}

TEST(RunProcess, BothPipesDrainedWithoutStalling) {
    // Far beyond a pipe's buffer on both streams at once.
    Expected<ProcessResult> run = runProcess(child(), {"flood", "3000000"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutput.size(), 3000000u);
    EXPECT_EQ(run.value().standardError.size(), 3000000u);
    EXPECT_EQ(run.value().standardOutput.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(run.value().standardError.find_first_not_of('e'), std::string::npos);
}

TEST(RunProcess, ExitCodesKeepAllThirtyTwoBits) {
    for (const char* code : {"0", "1", "0xC0000135", "0xFFFFFFFF"}) {
        Expected<ProcessResult> run = runProcess(child(), {"exit", code});
        ASSERT_TRUE(run.ok()) << run.error().message();
        EXPECT_EQ(run.value().exitCode, static_cast<std::uint32_t>(std::stoul(code, nullptr, 0)))
            << code;
    }
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
    Expected<ProcessResult> run = runProcess(child(), {"stdin"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutput, "0");
}

TEST(RunProcess, StandardErrorIsCapturedApart) {
    Expected<ProcessResult> run = runProcess(child(), {"stderr", "pg_dump: error: boom\n"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().exitCode, 3u);
    EXPECT_EQ(run.value().standardOutput, "");
    EXPECT_EQ(run.value().standardError, "pg_dump: error: boom\n");
}

TEST(RunProcess, MissingProgramOrFolderIsFileDoesNotExist) {
    const std::string scratch = testing::scratchFolder("RunProcessMissing");
    const std::string missing = joinPath({scratch, "backup_x86", "pg_dump.exe"});
    Expected<ProcessResult> run = runProcess(missing, {});
    ASSERT_FALSE(run.ok());
    std::string doubled;
    for (char c : missing) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(run.error().message(), "cannot start \"" + doubled + "\": file does not exist");

    // A folder where the program should be does not count as a file.
    const std::string folder = joinPath({scratch, "folder.exe"});
    testing::makeFolder(folder);
    Expected<ProcessResult> folderRun = runProcess(folder, {});
    ASSERT_FALSE(folderRun.ok());
    EXPECT_TRUE(folderRun.error().message().ends_with("\": file does not exist"))
        << folderRun.error().message();
}

TEST(RunProcess, FileThatIsNotAProgramGivesTheSystemsMessage) {
    const std::string scratch = testing::scratchFolder("RunProcessNotAProgram");
    const std::string fake = joinPath({scratch, "pg_dump.exe"});
    testing::writeTextFile(fake, "this is not a Windows program\r\n");
    Expected<ProcessResult> run = runProcess(fake, {"--version"});
    ASSERT_FALSE(run.ok());
    const std::string prefix = "cannot start " + fake + ": ";
    ASSERT_TRUE(run.error().message().starts_with(prefix)) << run.error().message();
    const std::string reason = run.error().message().substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(reason.ends_with("\n")) << reason;
}

}  // namespace
}  // namespace pellowin::win32
