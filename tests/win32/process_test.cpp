#include "win32/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "core/cmdline.h"
#include "core/winpath.h"
#include "testhelp.h"
#include "win32/env.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

std::string child() { return joinPath({testhelp::helpersFolder(), "child.exe"}); }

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

// Wine keeps a job's limits but reports none back (its query returns zeros).
bool isWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// What child.exe's "job" mode writes when it runs in a job of runProcess.
std::string inKillOnCloseJob() {
    return isWine() ? "in-job 1 limits 0x0" : "in-job 1 limits 0x2400";
}

TEST(RunProcess, BothPipesDrainedWithoutStallingWithinTheCaps) {
    // Far beyond a pipe's buffer on both streams at once.
    ProcessOptions capped;
    capped.caps = {1000, 2000};
    Expected<ProcessResult> run = runProcess(child(), {"flood", "3000000"}, capped);
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutputBytes, 3000000u);
    EXPECT_EQ(run.value().standardErrorBytes, 3000000u);
    const std::string marker = "\n[... 2997000 bytes left out ...]\n";
    EXPECT_EQ(run.value().standardOutput, std::string(1000, 'o') + marker + std::string(2000, 'o'));
    EXPECT_EQ(run.value().standardError, std::string(1000, 'e') + marker + std::string(2000, 'e'));
}

TEST(RunProcess, MemoryStaysBoundedWhateverTheChildWrites) {
    // 2 x 64 MiB through the default caps of 64 KiB + 64 KiB per stream. The
    // peak working set only grows, so its growth bounds what this run held;
    // keeping it all would take 128 MiB and more.
    const std::size_t before = testhelp::peakWorkingSet();
    ASSERT_GT(before, 0u) << "no working set figures";
    Expected<ProcessResult> run = runProcess(child(), {"flood", "67108864"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    const std::size_t after = testhelp::peakWorkingSet();
    EXPECT_EQ(run.value().standardErrorBytes, 67108864u);
    const std::string marker =
        "\n[... " + std::to_string(67108864 - 131072) + " bytes left out ...]\n";
    EXPECT_EQ(run.value().standardError,
              std::string(65536, 'e') + marker + std::string(65536, 'e'));
    EXPECT_LT(after - before, 16u << 20)
        << "peak working set before " << before << ", after " << after;
    std::printf("[ figures  ] 128 MiB of child output: peak working set %zu -> %zu bytes\n", before,
                after);
}

TEST(RunProcess, ChildRunsInAJobThatKillsItWhenWeEnd) {
    Expected<ProcessResult> run = runProcess(child(), {"job"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutput, inKillOnCloseJob());
}

TEST(RunProcess, ChildInheritsAnErrorModeWithoutDialogs) {
    // A pg_dump that misses a DLL or crashes must end with its status, not
    // wait on a dialog box. Windows hands the error mode on to the child;
    // Wine starts every process with none, so there only ours can be read.
    constexpr unsigned kNoDialogs =
        SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    suppressErrorDialogs();
    EXPECT_EQ(GetErrorMode() & kNoDialogs, kNoDialogs);
    Expected<ProcessResult> run = runProcess(child(), {"errormode"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    if (!isWine()) {
        EXPECT_EQ(std::stoul(run.value().standardOutput, nullptr, 16) & kNoDialogs, kNoDialogs)
            << run.value().standardOutput;
    }
}

TEST(CreateKillOnCloseJob, NotInheritableAndKillsOnClose) {
    Expected<UniqueHandle> job = createKillOnCloseJob();
    ASSERT_TRUE(job.ok()) << job.error().message();
    DWORD handleFlags = 0;
    ASSERT_TRUE(GetHandleInformation(job.value().get(), &handleFlags));
    EXPECT_EQ(handleFlags & HANDLE_FLAG_INHERIT, 0u);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ASSERT_TRUE(QueryInformationJobObject(job.value().get(), JobObjectExtendedLimitInformation,
                                          &limits, sizeof limits, nullptr));
    if (!isWine()) {
        EXPECT_EQ(limits.BasicLimitInformation.LimitFlags,
                  static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                     JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION));
    }

    // A child that would wait a minute ends when the last handle to its job closes.
    const std::string scratch = testhelp::scratchFolder("KillOnClose");
    const std::string held = joinPath({scratch, "held"});
    testhelp::writeTextFile(held, "");
    std::wstring commandLine = widen(buildCommandLine(child(), {"hold", held, "60"}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(widen(child()).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &info));
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    ASSERT_TRUE(AssignProcessToJobObject(job.value().get(), process.get()));
    ResumeThread(thread.get());
    EXPECT_EQ(WaitForSingleObject(process.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT));
    job.value().reset();
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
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
    const std::string scratch = testhelp::scratchFolder("RunProcessMissing");
    const std::string missing = joinPath({scratch, "backup_x86", "pg_dump.exe"});
    Expected<ProcessResult> run = runProcess(missing, {});
    ASSERT_FALSE(run.ok());
    std::string doubled;
    for (char c : missing) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(run.error().message(), "cannot start \"" + doubled + "\": file does not exist");

    // A folder where the program should be does not count as a file.
    const std::string folder = joinPath({scratch, "folder.exe"});
    testhelp::makeFolder(folder);
    Expected<ProcessResult> folderRun = runProcess(folder, {});
    ASSERT_FALSE(folderRun.ok());
    EXPECT_TRUE(folderRun.error().message().ends_with("\": file does not exist"))
        << folderRun.error().message();
}

TEST(RunProcess, FileThatIsNotAProgramGivesTheSystemsMessage) {
    const std::string scratch = testhelp::scratchFolder("RunProcessNotAProgram");
    const std::string fake = joinPath({scratch, "pg_dump.exe"});
    testhelp::writeTextFile(fake, "this is not a Windows program\r\n");
    Expected<ProcessResult> run = runProcess(fake, {"--version"});
    ASSERT_FALSE(run.ok());
    const std::string prefix = "cannot start " + fake + ": ";
    ASSERT_TRUE(run.error().message().starts_with(prefix)) << run.error().message();
    const std::string reason = run.error().message().substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(reason.ends_with("\n")) << reason;
}

// Last in this file: it leaves the test process in a job for good.
// An inheritable handle of ours that is not one of the three standard ones
// never reaches the child.
TEST(RunProcess, OnlyTheStandardHandlesAreInherited) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
    Expected<ProcessResult> run = runProcess(child(), {"signal", value});
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutput, "no such handle");
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(RunProcess, JobNestsInsideAJobWeAreIn) {
    // As under Task Scheduler, which runs a task in a job of its own: the
    // child's job must nest (assigning it fails otherwise). The test process
    // stays in the outer job for good, so ctest runs this test on its own
    // (win32.in_a_job).
    UniqueHandle outer(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(outer.valid());
    ASSERT_TRUE(AssignProcessToJobObject(outer.get(), GetCurrentProcess())) << lastErrorMessage();
    Expected<ProcessResult> run = runProcess(child(), {"job"});
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutput, inKillOnCloseJob());
}

// The working folder and the variables a caller asks for, each default only
// where our environment does not set that name (in any case); everything
// else is passed on as it is, names and values beyond ASCII included.
TEST(RunProcess, StartsInTheFolderGivenWithDefaultsAddedToTheEnvironment) {
    const std::string folder = testhelp::scratchFolder("RunProcessWhere") + "\\Zürich 😀";
    testhelp::makeFolder(folder);
    ASSERT_TRUE(SetEnvironmentVariableW(L"PELLOWIN_SET_BY_CALLER", L"caller's Ω"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"Pellowin_Mixed_Case", L"kept"));
    ProcessOptions options;
    options.workingFolder = folder;
    options.environmentDefaults = {{"PELLOWIN_SET_BY_CALLER", "default"},
                                   {"PELLOWIN_MIXED_CASE", "default"},
                                   {"PELLOWIN_NOT_SET", "default Ω"}};
    Expected<ProcessResult> run = runProcess(
        child(),
        {"where", "PELLOWIN_SET_BY_CALLER", "PELLOWIN_MIXED_CASE", "PELLOWIN_NOT_SET", "PATH"},
        options);
    SetEnvironmentVariableW(L"PELLOWIN_SET_BY_CALLER", nullptr);
    SetEnvironmentVariableW(L"Pellowin_Mixed_Case", nullptr);
    ASSERT_TRUE(run.ok()) << run.error().message();
    const std::string path = getEnv("PATH").value_or("(unset)");
    EXPECT_EQ(run.value().standardOutput, folder + "\ncaller's Ω\nkept\ndefault Ω\n" + path + "\n");

    // Without options: our folder, and nothing added.
    Expected<ProcessResult> plain = runProcess(child(), {"where", "PELLOWIN_NOT_SET"});
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    wchar_t current[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
    EXPECT_EQ(plain.value().standardOutput,
              narrow(std::wstring_view(current, length)) + "\n(unset)\n");
}

// A child never shares our console, so nothing in it can wait on its input
// (libpq asks for a password on CONIN$ whatever standard input is).
TEST(RunProcess, ChildHasNoConsoleEvenWhenWeHaveOne) {
    // Under Wine without a terminal we have a console that cannot be opened:
    // a new one of our own can.
    FreeConsole();
    const bool allocated = AllocConsole() != 0;
    UniqueHandle ours(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    const bool shared = ours.valid();
    Expected<ProcessResult> run = runProcess(child(), {"console"});
    ours.reset();
    if (allocated) FreeConsole();
    ASSERT_TRUE(shared) << "no console to share";
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run.value().standardOutput, "no console");
}

// Forced variables replace ours whatever the case of the name, once each;
// defaults still yield to what we set.
TEST(RunProcess, ForcedVariablesReplaceTheCallersOnce) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"Pellowin_Forced", L"caller's"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PELLOWIN_SET_BY_CALLER", L"caller's"));
    ProcessOptions options;
    options.environmentForced = {{"PELLOWIN_FORCED", "C"}, {"PELLOWIN_FORCED_NEW", "C Ω"}};
    options.environmentDefaults = {{"PELLOWIN_SET_BY_CALLER", "default"}};
    Expected<ProcessResult> run = runProcess(
        child(), {"where", "PELLOWIN_FORCED", "PELLOWIN_FORCED_NEW", "PELLOWIN_SET_BY_CALLER"},
        options);
    const std::wstring block =
        environmentBlockWith(options.environmentDefaults, options.environmentForced);
    SetEnvironmentVariableW(L"Pellowin_Forced", nullptr);
    SetEnvironmentVariableW(L"PELLOWIN_SET_BY_CALLER", nullptr);
    ASSERT_TRUE(run.ok()) << run.error().message();
    const std::string& out = run.value().standardOutput;
    EXPECT_EQ(out.substr(out.find('\n') + 1), "C\nC Ω\ncaller's\n");
    std::vector<std::wstring> forced;
    for (const wchar_t* entry = block.c_str(); *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"PELLOWIN_FORCED=", 16) == 0) forced.emplace_back(entry);
    }
    EXPECT_EQ(forced, std::vector<std::wstring>{L"PELLOWIN_FORCED=C"});
}

}  // namespace
}  // namespace pellowin::win32
