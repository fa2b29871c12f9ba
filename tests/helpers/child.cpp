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

#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::string mode = argc > 1 ? argv[1] : "";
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
    if (mode == "lock" && argc > 2) {
        auto lock = pellowin::win32::lockFolder(argv[2], std::chrono::seconds(10));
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
