// Starts a program with an environment and command line built inside Windows.
// Wine sets TEMP and TMP itself, so tests that need their own TEMP, or none,
// go through this launcher:
//
//   launch.exe [--set NAME=VALUE]... [--unset NAME]... [--cwd DIR]
//              [--program PATH] [--job 1] --cmdline "RAW COMMAND LINE"
//
// --job 1 runs the program in a job object without limits, as Task Scheduler
// runs its tasks, so that the program's own jobs nest inside it.
//
// The child inherits the launcher's standard streams; the launcher exits with
// the child's exit code (or 125 when it cannot start it).
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "win32/handle.h"

namespace {

struct CaseInsensitiveLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
};

int fail(const wchar_t* what) {
    fwprintf(stderr, L"launch: %ls (error %lu)\n", what, GetLastError());
    return 125;
}

}  // namespace

int main() {
    int argc = 0;
    const pellowin::win32::LocalPtr<wchar_t*> arguments(
        CommandLineToArgvW(GetCommandLineW(), &argc));
    if (arguments == nullptr) return fail(L"cannot read the command line");
    wchar_t** const argv = arguments.get();

    std::map<std::wstring, std::wstring, CaseInsensitiveLess> environment;
    for (const wchar_t* entry = GetEnvironmentStringsW(); *entry != L'\0';
         entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // Entries such as "=C:=C:\dir" keep their leading '='.
        std::size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        environment[text.substr(0, equals)] = text.substr(equals + 1);
    }

    std::wstring cwd, program, commandLine;
    bool haveCommandLine = false;
    bool inJob = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring option = argv[i];
        if (i + 1 >= argc) return fail((L"missing value after " + option).c_str());
        std::wstring value = argv[++i];
        if (option == L"--set") {
            // "=D:=D:\\dir" sets the current folder of drive D.
            std::size_t equals = value.find(L'=', 1);
            if (equals == std::wstring::npos) return fail(L"--set needs NAME=VALUE");
            environment[value.substr(0, equals)] = value.substr(equals + 1);
        } else if (option == L"--unset") {
            environment.erase(value);
        } else if (option == L"--cwd") {
            cwd = value;
        } else if (option == L"--program") {
            program = value;
        } else if (option == L"--job") {
            inJob = value == L"1";
        } else if (option == L"--cmdline") {
            commandLine = value;
            haveCommandLine = true;
        } else {
            return fail((L"unknown option " + option).c_str());
        }
    }
    if (!haveCommandLine) return fail(L"--cmdline is required");

    // Windows wants the block sorted, case-insensitively, which the map already is.
    std::wstring block;
    for (const auto& [name, value] : environment) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> mutableCommandLine(commandLine.begin(), commandLine.end());
    mutableCommandLine.push_back(L'\0');
    const pellowin::win32::UniqueHandle job(inJob ? CreateJobObjectW(nullptr, nullptr) : nullptr);
    if (inJob && !job.valid()) return fail(L"cannot create a job object");
    if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), mutableCommandLine.data(),
                        nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                        block.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
        return fail(L"cannot start the program");
    }
    const pellowin::win32::UniqueHandle thread(process.hThread);
    const pellowin::win32::UniqueHandle child(process.hProcess);
    if (inJob && !AssignProcessToJobObject(job.get(), child.get())) {
        TerminateProcess(child.get(), 125);
        return fail(L"cannot put the program in a job");
    }
    ResumeThread(thread.get());
    WaitForSingleObject(child.get(), INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.get(), &exitCode);
    return static_cast<int>(exitCode);
}
