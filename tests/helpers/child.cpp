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
//   child.exe lock FOLDER        takes the tool folder lock of FOLDER, writes
//                                "locked" and ends without releasing it
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/handle.h"
#include "win32/lock.h"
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

// The arguments in UTF-8, split from the wide command line: main's argv comes
// through the ANSI code page and would lose what it cannot hold.
std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> texts;
    if (wide == nullptr) return texts;
    for (int i = 0; i < count; ++i) texts.push_back(pellowin::win32::narrow(wide[i]));
    LocalFree(wide);
    return texts;
}

}  // namespace

int main() {
    const std::vector<std::string> args = arguments();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "cmdline") {
        writeAll(out, pellowin::win32::narrow(GetCommandLineW()));
        return 0;
    }
    if (mode == "flood" && args.size() > 2) {
        long long total = std::atoll(args[2].c_str());
        std::string block(4096, 'o');
        std::string errorBlock(4096, 'e');
        for (long long sent = 0; sent < total; sent += 4096) {
            std::size_t n = static_cast<std::size_t>(total - sent < 4096 ? total - sent : 4096);
            writeAll(out, block.substr(0, n));
            writeAll(err, errorBlock.substr(0, n));
        }
        return 0;
    }
    if (mode == "exit" && args.size() > 2) {
        ExitProcess(static_cast<UINT>(std::strtoul(args[2].c_str(), nullptr, 0)));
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
    if (mode == "stderr" && args.size() > 2) {
        writeAll(err, args[2]);
        return 3;
    }
    if (mode == "hold" && args.size() > 3) {
        std::wstring path = pellowin::win32::widen(args[2]);
        const pellowin::win32::UniqueHandle held(
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held.valid()) return 101;
        std::wstring marker = args.size() > 4 ? pellowin::win32::widen(args[4]) : path + L".held";
        // Made and closed at once: its existence is the signal.
        pellowin::win32::UniqueHandle(CreateFileW(marker.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
            .close();
        for (long tenths = std::atol(args[3].c_str()) * 10; tenths > 0; --tenths) {
            if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) break;
            Sleep(100);
        }
        return 0;
    }
    if (mode == "lock" && args.size() > 2) {
        auto lock = pellowin::win32::lockFolder(args[2], std::chrono::seconds(10));
        if (!lock.ok()) {
            writeAll(err, lock.error().message());
            return 102;
        }
        writeAll(out, "locked");
        // Ends with the mutex still owned, as a run that is killed does.
        ExitProcess(0);
    }
    return 100;
}
