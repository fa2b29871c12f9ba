// A benchmark helper that does its timing inside Windows, so that the seconds
// Wine takes to start the helper itself are left out:
//
//   copytree.exe copy SOURCE TARGET REPEAT   removes the folder TARGET and copies the
//                                            files of the folder SOURCE into it anew,
//                                            REPEAT times
//   copytree.exe run REPEAT COMMAND-LINE     starts COMMAND-LINE REPEAT times and
//                                            waits for each run to end
//   copytree.exe peak REPEAT COMMAND-LINE    the same, asking each run for its peak
//                                            working set every millisecond until it
//                                            ends
//
// Each writes the seconds (for "peak" the peak working sets in bytes) of each
// repetition on one line, separated by blanks. The peak is asked for while the
// run lives, since Wine knows no counters of a process that has ended, and in
// runs apart from the timed ones, since asking costs time.
// A copy is CopyFileW file by file into a newly created folder; the clock
// includes removing the previous copy (made once before the first round), as
// the installation stage removes the previous tool folder. A started program
// inherits the
// environment and gets the null device for its standard streams, so that its
// output neither costs console time nor mixes with the figures.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace {

double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

int fail(const char* what, const std::wstring& subject) {
    std::fprintf(stderr, "copytree: %s %s (error %lu)\n", what,
                 pellowin::win32::narrow(subject).c_str(), GetLastError());
    return 1;
}

// Copies the plain files of `source` into the new folder `target`, and its
// folders the same way (the tool folder holds the older client sets in two).
int copyFiles(const std::wstring& source, const std::wstring& target) {
    if (!CreateDirectoryW(target.c_str(), nullptr)) return fail("cannot create", target);
    pellowin::Expected<std::vector<std::string>> names =
        pellowin::win32::listFolder(pellowin::win32::narrow(source));
    if (!names.ok()) return fail("cannot list", source);
    for (const std::string& name : names.value()) {
        const std::wstring from = source + L"\\" + pellowin::win32::widen(name);
        const DWORD attributes = GetFileAttributesW(from.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (copyFiles(from, target + L"\\" + pellowin::win32::widen(name)) != 0) return 1;
            continue;
        }
        if (!CopyFileW(from.c_str(), (target + L"\\" + pellowin::win32::widen(name)).c_str(),
                       FALSE))
            return fail("cannot copy", from);
    }
    return 0;
}

// Runs `commandLine` to its end; with `peak`, that gets its peak working set.
int runOnce(const std::wstring& commandLine, HANDLE nul, std::size_t* peak) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return fail("cannot start", commandLine);
    const pellowin::win32::UniqueHandle thread(process.hThread);
    const pellowin::win32::UniqueHandle child(process.hProcess);
    if (peak == nullptr) {
        WaitForSingleObject(child.get(), INFINITE);
        return 0;
    }
    *peak = 0;
    do {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (K32GetProcessMemoryInfo(child.get(), &counters, sizeof counters) &&
            counters.PeakWorkingSetSize > *peak)
            *peak = counters.PeakWorkingSetSize;
    } while (WaitForSingleObject(child.get(), 1) == WAIT_TIMEOUT);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 100;
    const std::wstring mode = argv[1];
    std::vector<double> times;
    std::vector<std::size_t> peaks;
    LARGE_INTEGER started;
    LARGE_INTEGER ended;

    if (mode == L"copy" && argc == 5) {
        const std::wstring target = argv[3];
        (void)pellowin::testhelp::removeTree(pellowin::win32::narrow(target));
        if (copyFiles(argv[2], target) != 0) return 1;
        for (long n = std::wcstol(argv[4], nullptr, 10); n > 0; --n) {
            QueryPerformanceCounter(&started);
            (void)pellowin::testhelp::removeTree(pellowin::win32::narrow(target));
            if (copyFiles(argv[2], target) != 0) return 1;
            QueryPerformanceCounter(&ended);
            times.push_back(seconds(started, ended));
        }
    } else if ((mode == L"run" || mode == L"peak") && argc == 4) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        const pellowin::win32::UniqueHandle nul(
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!nul.valid()) return fail("cannot open", L"NUL");
        for (long n = std::wcstol(argv[2], nullptr, 10); n > 0; --n) {
            std::size_t peak = 0;
            QueryPerformanceCounter(&started);
            if (runOnce(argv[3], nul.get(), mode == L"peak" ? &peak : nullptr) != 0) return 1;
            QueryPerformanceCounter(&ended);
            times.push_back(seconds(started, ended));
            peaks.push_back(peak);
        }
    } else {
        return 100;
    }
    if (mode == L"peak") {
        for (std::size_t i = 0; i < peaks.size(); ++i)
            std::printf(i == 0 ? "%zu" : " %zu", peaks[i]);
    } else {
        for (std::size_t i = 0; i < times.size(); ++i)
            std::printf(i == 0 ? "%.6f" : " %.6f", times[i]);
    }
    std::printf("\n");
    return 0;
}
