// A stand-in child for the process runner's tests, for the cases a real
// program cannot produce on demand:
//   child.exe cmdline            writes its raw command line (UTF-8) to stdout
//   child.exe flood N            writes N bytes to stdout and N to stderr, interleaved
//   child.exe exit CODE          exits with CODE (decimal or 0x hex, full 32 bits)
//   child.exe stdin              reads stdin to its end, writes the byte count
//   child.exe stderr TEXT        writes TEXT to stderr and exits with 3
//   child.exe hold PATH SECONDS [MARKER]
//                                opens PATH sharing only reading, creates MARKER
//                                (default PATH.held), and keeps the file open
//                                until MARKER is removed or SECONDS have passed;
//                                keep MARKER out of folders the program under
//                                test clears
//   child.exe job                writes "in-job 1 limits 0x2000": whether it runs in
//                                a job, and the limit flags of its innermost job
//   child.exe failure-flood N    writes a first line, N bytes of lines and a
//                                last line to stderr, N bytes to stdout, exits 1
//   child.exe terminate PID MS   ends process PID with TerminateProcess and
//                                waits up to MS milliseconds for the children
//                                it had to end too; writes "children N ended
//                                T ms" or "children N still running"
// Started with options (as pg_dump is), it takes its mode and arguments from
// the variable PELLOWIN_STAND_IN instead ("failure-flood 1000000"), so that a
// copy named pg_dump.exe can stand in for the real one.
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "win32/utf16.h"

namespace {

void writeAll(HANDLE stream, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        if (!WriteFile(stream, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                       nullptr))
            return;
        done += wrote;
    }
}

// The processes whose parent is `parent`, opened for waiting.
std::vector<HANDLE> childrenOf(DWORD parent) {
    std::vector<HANDLE> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (child != nullptr) children.push_back(child);
    }
    CloseHandle(snapshot);
    return children;
}

int terminate(DWORD victim, DWORD waitMilliseconds) {
    std::vector<HANDLE> children = childrenOf(victim);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, victim);
    if (process == nullptr || !TerminateProcess(process, 1)) return 102;
    CloseHandle(process);
    const ULONGLONG start = GetTickCount64();
    DWORD waited = children.empty()
                       ? WAIT_OBJECT_0
                       : WaitForMultipleObjects(static_cast<DWORD>(children.size()),
                                                children.data(), TRUE, waitMilliseconds);
    std::string report = "children " + std::to_string(children.size());
    if (waited == WAIT_OBJECT_0)
        report += " ended " + std::to_string(GetTickCount64() - start) + " ms";
    else
        report += " still running";
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), report);
    for (HANDLE child : children) CloseHandle(child);
    return 0;
}

int reportJob() {
    BOOL inJob = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob)) return 103;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // No job handle: the innermost job of the calling process.
    if (inJob && !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                            sizeof limits, nullptr))
        return 104;
    char report[64];
    std::snprintf(report, sizeof report, "in-job %d limits 0x%lx", inJob ? 1 : 0,
                  static_cast<unsigned long>(limits.BasicLimitInformation.LimitFlags));
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), report);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<std::string> standIn;
    std::vector<char*> standInPointers;
    if (argc > 1 && argv[1][0] == '-') {
        const char* variable = std::getenv("PELLOWIN_STAND_IN");
        std::istringstream words(variable ? variable : "");
        standIn.push_back(argv[0]);
        for (std::string word; words >> word;) standIn.push_back(word);
        argc = static_cast<int>(standIn.size());
        for (std::string& word : standIn) standInPointers.push_back(word.data());
        standInPointers.push_back(nullptr);
        argv = standInPointers.data();
    }
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "job") return reportJob();
    if (mode == "terminate" && argc > 3)
        return terminate(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    if (mode == "failure-flood" && argc > 2) {
        long long total = std::atoll(argv[2]);
        writeAll(err, "pg_dump: error: the first line\n");
        std::string line(63, 'e');
        line += '\n';
        std::string block;
        for (int i = 0; i < 64; ++i) block += line;
        for (long long sent = 0; sent < total; sent += static_cast<long long>(block.size())) {
            std::size_t n = static_cast<std::size_t>(
                total - sent < static_cast<long long>(block.size()) ? total - sent : block.size());
            writeAll(err, block.substr(0, n));
            writeAll(out, block.substr(0, n));
        }
        writeAll(err, "pg_dump: error: the last line\n");
        return 1;
    }
    if (mode == "cmdline") {
        writeAll(out, pellowin::win32::narrow(GetCommandLineW()));
        return 0;
    }
    if (mode == "flood" && argc > 2) {
        long long total = std::atoll(argv[2]);
        std::string block(4096, 'o');
        std::string errorBlock(4096, 'e');
        for (long long sent = 0; sent < total; sent += 4096) {
            std::size_t n = static_cast<std::size_t>(total - sent < 4096 ? total - sent : 4096);
            writeAll(out, block.substr(0, n));
            writeAll(err, errorBlock.substr(0, n));
        }
        return 0;
    }
    if (mode == "exit" && argc > 2) {
        ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 0)));
    }
    if (mode == "stdin") {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[4096];
        DWORD got = 0;
        unsigned long long total = 0;
        while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
        writeAll(out, std::to_string(total));
        return 0;
    }
    if (mode == "stderr" && argc > 2) {
        writeAll(err, argv[2]);
        return 3;
    }
    if (mode == "hold" && argc > 3) {
        std::wstring path = pellowin::win32::widen(argv[2]);
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 101;
        std::wstring marker = argc > 4 ? pellowin::win32::widen(argv[4]) : path + L".held";
        HANDLE markerFile =
            CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(markerFile);
        for (long tenths = std::atol(argv[3]) * 10; tenths > 0; --tenths) {
            if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) break;
            Sleep(100);
        }
        CloseHandle(held);
        return 0;
    }
    return 100;
}
