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
//   child.exe squat LIST SECONDS MARKER
//                                opens (creating where missing) every path named
//                                in the file LIST, one per line in UTF-8, for
//                                reading and writing, sharing everything;
//                                creates MARKER and waits until it is removed
//                                or SECONDS have passed; then reads each file
//                                from its start through its handle and writes
//                                "held N read B": the files it held and the
//                                bytes it could read from them
//   child.exe where NAME...      writes its current folder, then the value of each
//                                variable NAME ("(unset)" when it is not set), one a line
//   child.exe objects SECONDS MARKER KIND:NAME...
//                                creates each named kernel object (KIND mutex, held,
//                                or event), creates MARKER and keeps them until
//                                MARKER is removed or SECONDS have passed
//   child.exe lock FOLDER        takes the tool folder lock of FOLDER, writes
//                                "locked" and ends without releasing it
//   child.exe job                writes "in-job 1 limits 0x2400": whether it runs in
//                                a job, and the limit flags of its innermost job
//   child.exe errormode          writes its error mode (GetErrorMode) in hex
//   child.exe failure-flood N    writes a first line, N bytes of lines and a
//                                last line to stderr, N bytes to stdout, exits 1
//   child.exe terminate PID MS   ends process PID with TerminateProcess and
//                                waits up to MS milliseconds for the children
//                                it had to end too; writes "children N ended
//                                T ms" or "children N still running"
//   child.exe terminate-parent IMAGE MS
//                                the same for the parent of the process whose
//                                program file is named IMAGE ("pg_dump.exe")
//   child.exe archive SOURCE     copies the file SOURCE into the file its own
//                                command line names with -f, as pg_dump writes
//                                its archive there (as pg_restore, -f NUL: into
//                                the null device), and exits with 0
//   child.exe archive-writer SOURCE
//                                as archive, then tells "writer" (below) that the
//                                archive is written and waits until it has begun
//   child.exe archive-rewrite FIRST FINAL
//                                as archive with FIRST, then 3 s later writes FINAL
//                                over it in place (a file of the same length), as
//                                a pg_dump that changes what it wrote before would
//   child.exe writer FOLDER WHEN MARKER SECONDS
//                                someone else who writes the archive: makes the
//                                events "archive-writer" uses, creates MARKER,
//                                waits until the archive is written, finds the
//                                partial file in FOLDER; "during": opens it for
//                                writing, sharing everything, and holds it while
//                                pg_dump ends; "after": waits for pg_dump's end, then
//                                for 3 s opens it for writing again and again and
//                                writes 16 bytes at offset 1000 whenever it can;
//                                waits until MARKER is removed or SECONDS have
//                                passed; writes "wrote N": how often it wrote
//   child.exe append-log FOLDER COUNT TAG
//                                appends COUNT lines "TAG <n> <padding>" to the
//                                run log of FOLDER, one append each
//   child.exe append-raw FILE COUNT TAG
//                                the same with plain appending writes (a handle
//                                with FILE_APPEND_DATA), no turn-taking
//   child.exe message EXE ID [INSERT]...
//                                writes the text FormatMessageW makes of message
//                                ID of EXE's message table with the inserts
// Started with options (as pg_dump is), it takes its mode and arguments from
// the variable PELLOWIN_STAND_IN instead ("failure-flood 1000000"), so that a
// copy named pg_dump.exe can stand in for the real one.
#include <windows.h>
// shellapi.h and tlhelp32.h need windows.h first.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "win32/handle.h"
#include "win32/lock.h"
#include "win32/run_log_file.h"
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
    const pellowin::win32::LocalPtr<wchar_t*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> texts;
    if (wide == nullptr) return texts;
    for (int i = 0; i < count; ++i) texts.push_back(pellowin::win32::narrow(wide.get()[i]));
    return texts;
}

// The arguments, or for a stand-in started with options those of PELLOWIN_STAND_IN.
std::vector<std::string> modeAndArguments() {
    std::vector<std::string> args = arguments();
    if (args.size() < 2 || args[1].empty() || args[1][0] != '-') return args;
    const char* standIn = std::getenv("PELLOWIN_STAND_IN");
    std::istringstream words(standIn ? standIn : "");
    args.resize(1);
    for (std::string word; words >> word;) args.push_back(word);
    return args;
}

// The file that a pg_dump or pg_restore command line names with "-f<path>"
// or "-f <path>", or "".
std::string outputFileArgument() {
    const std::vector<std::string> args = arguments();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-f" && i + 1 < args.size()) return args[i + 1];
        if (args[i].size() > 2 && args[i].compare(0, 2, "-f") == 0) return args[i].substr(2);
    }
    return "";
}

// Copies `source` into `target` as pg_dump writes an archive: into the file
// that is there, shared with every other opener. With `disposition`
// OPEN_EXISTING, the bytes go over the start of `target` in place, without
// truncating it first.
int writeArchive(const std::string& source, const std::string& target,
                 DWORD disposition = CREATE_ALWAYS) {
    const pellowin::win32::UniqueHandle from(
        CreateFileW(pellowin::win32::widen(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const pellowin::win32::UniqueHandle to(
        CreateFileW(pellowin::win32::widen(target).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!from.valid() || !to.valid()) return 105;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return 106;
        if (got == 0) return 0;
        writeAll(to.get(), std::string(buffer.data(), got));
    }
}

// The events between "archive-writer" and "writer".
constexpr const wchar_t* kArchiveWrittenEvent = L"Local\\pellowin-test-archive-written";
constexpr const wchar_t* kWriterBegunEvent = L"Local\\pellowin-test-writer-begun";

// "archive", then the turn-taking with "writer".
int archiveWithWriter(const std::string& source) {
    const int written = writeArchive(source, outputFileArgument());
    const pellowin::win32::UniqueHandle archived(
        OpenEventW(EVENT_MODIFY_STATE, FALSE, kArchiveWrittenEvent));
    const pellowin::win32::UniqueHandle begun(OpenEventW(SYNCHRONIZE, FALSE, kWriterBegunEvent));
    if (!archived.valid() || !begun.valid()) return 107;
    SetEvent(archived.get());
    if (WaitForSingleObject(begun.get(), 30000) != WAIT_OBJECT_0) return 108;
    return written;
}

// The first partial file ("*.b~*") in `folder`, or "".
std::wstring partialIn(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*.b~*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return L"";
    FindClose(search);
    return folder + L"\\" + found.cFileName;
}

// The first process whose program is pg_dump.exe; 0 if none.
DWORD dumpProcess() {
    const pellowin::win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"pg_dump.exe") == 0) return entry.th32ProcessID;
    }
    return 0;
}

int writeOver(const std::string& folder, const std::string& when, const std::string& marker,
              long seconds) {
    const pellowin::win32::UniqueHandle archived(
        CreateEventW(nullptr, TRUE, FALSE, kArchiveWrittenEvent));
    const pellowin::win32::UniqueHandle begun(
        CreateEventW(nullptr, TRUE, FALSE, kWriterBegunEvent));
    if (!archived.valid() || !begun.valid()) return 107;
    const std::wstring markerPath = pellowin::win32::widen(marker);
    pellowin::win32::UniqueHandle(CreateFileW(markerPath.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
        .close();
    if (WaitForSingleObject(archived.get(), static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0)
        return 108;
    const std::wstring partial = partialIn(pellowin::win32::widen(folder));
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    int wrote = 0;
    pellowin::win32::UniqueHandle held;
    if (when == "during") {
        held.reset(CreateFileW(partial.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0,
                               nullptr));
        SetEvent(begun.get());
        if (!held.valid()) return 109;
    } else {
        const pellowin::win32::UniqueHandle dump(OpenProcess(SYNCHRONIZE, FALSE, dumpProcess()));
        SetEvent(begun.get());
        if (!dump.valid()) return 109;
        WaitForSingleObject(dump.get(), INFINITE);
        // The program under test notices pg_dump's end first.
        Sleep(50);
        for (int round = 0; round < 300; ++round) {
            const pellowin::win32::UniqueHandle writer(CreateFileW(
                partial.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
            if (writer.valid()) {
                SetFilePointer(writer.get(), 1000, nullptr, FILE_BEGIN);
                DWORD done = 0;
                if (WriteFile(writer.get(), "overwritten!!!!!", 16, &done, nullptr) && done == 16)
                    ++wrote;
            }
            Sleep(10);
        }
    }
    for (long tenths = seconds * 10; tenths > 0; --tenths) {
        if (GetFileAttributesW(markerPath.c_str()) == INVALID_FILE_ATTRIBUTES) break;
        Sleep(100);
    }
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), "wrote " + std::to_string(wrote));
    return 0;
}

// The processes whose parent is `parent`, opened for waiting.
std::vector<pellowin::win32::UniqueHandle> childrenOf(DWORD parent) {
    std::vector<pellowin::win32::UniqueHandle> children;
    const pellowin::win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        pellowin::win32::UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        if (child.valid()) children.push_back(std::move(child));
    }
    return children;
}

int terminate(DWORD victim, DWORD waitMilliseconds) {
    const std::vector<pellowin::win32::UniqueHandle> children = childrenOf(victim);
    const pellowin::win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, victim));
    if (!process.valid() || !TerminateProcess(process.get(), 1)) return 102;
    const ULONGLONG start = GetTickCount64();
    std::vector<HANDLE> waitFor;
    waitFor.reserve(children.size());
    for (const auto& child : children) waitFor.push_back(child.get());
    const DWORD waited = waitFor.empty()
                             ? WAIT_OBJECT_0
                             : WaitForMultipleObjects(static_cast<DWORD>(waitFor.size()),
                                                      waitFor.data(), TRUE, waitMilliseconds);
    std::string report = "children " + std::to_string(children.size());
    if (waited == WAIT_OBJECT_0)
        report += " ended " + std::to_string(GetTickCount64() - start) + " ms";
    else
        report += " still running";
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), report);
    return 0;
}

// The parent of the first process whose program is named `image`; 0 if none.
DWORD parentOf(const std::wstring& image) {
    const pellowin::win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, image.c_str()) == 0) return entry.th32ParentProcessID;
    }
    return 0;
}

// What someone who made files of the names in `list` first, and holds them
// for reading and writing, gets to read; see the squat mode above.
int squat(const std::string& list, long seconds, const std::string& markerPath) {
    std::vector<pellowin::win32::UniqueHandle> held;
    const pellowin::win32::UniqueHandle listFile(CreateFileW(pellowin::win32::widen(list).c_str(),
                                                             GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                             OPEN_EXISTING, 0, nullptr));
    if (!listFile.valid()) return 101;
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(listFile.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        pellowin::win32::UniqueHandle file(
            CreateFileW(pellowin::win32::widen(line).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return 102;
        held.push_back(std::move(file));
    }
    const std::wstring marker = pellowin::win32::widen(markerPath);
    pellowin::win32::UniqueHandle(CreateFileW(marker.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
        .close();
    for (long tenths = seconds * 10; tenths > 0; --tenths) {
        if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) break;
        Sleep(100);
    }
    unsigned long long read = 0;
    for (const auto& file : held) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return 103;
        while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) read += got;
    }
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE),
             "held " + std::to_string(held.size()) + " read " + std::to_string(read));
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

std::string paddedLine(const std::string& tag, int number) {
    // Long enough that a write another writer splits would show.
    return tag + " " + std::to_string(number) + " " + std::string(200, tag.empty() ? '-' : tag[0]) +
           "\r\n";
}

int appendLog(const std::string& folder, int count, const std::string& tag) {
    auto log = pellowin::win32::RunLogFile::open(folder, 1ULL << 40);
    if (!log.ok()) return 103;
    for (int i = 0; i < count; ++i) {
        if (log.value().append(paddedLine(tag, i)).failed()) return 104;
    }
    return 0;
}

int appendRaw(const std::string& file, int count, const std::string& tag) {
    const pellowin::win32::UniqueHandle log(
        CreateFileW(pellowin::win32::widen(file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.valid()) return 103;
    for (int i = 0; i < count; ++i) {
        const std::string line = paddedLine(tag, i);
        DWORD written = 0;
        if (!WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
            return 104;
    }
    return 0;
}

int formatMessage(const std::vector<std::string>& args, HANDLE out) {
    HMODULE module = LoadLibraryExW(pellowin::win32::widen(args[2]).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return 105;
    std::vector<std::wstring> inserts;
    for (std::size_t i = 4; i < args.size(); ++i)
        inserts.push_back(pellowin::win32::widen(args[i]));
    std::vector<DWORD_PTR> pointers;
    pointers.reserve(inserts.size());
    for (const std::wstring& insert : inserts)
        pointers.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        module, std::strtoul(args[3].c_str(), nullptr, 10),
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
        reinterpret_cast<va_list*>(pointers.empty() ? nullptr : pointers.data()));
    const pellowin::win32::LocalPtr<wchar_t> owned(text);
    if (length == 0) return 106;
    writeAll(out, pellowin::win32::narrow(std::wstring_view(text, length)));
    return 0;
}

}  // namespace

int main() {
    const std::vector<std::string> args = modeAndArguments();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "job") return reportJob();
    // Signals the event whose handle value it is given, if that handle reached it.
    if (mode == "signal" && args.size() > 2) {
        HANDLE event = reinterpret_cast<HANDLE>(std::strtoull(args[2].c_str(), nullptr, 10));
        writeAll(out, SetEvent(event) ? "signalled" : "no such handle");
        return 0;
    }
    if (mode == "archive" && args.size() > 2) return writeArchive(args[2], outputFileArgument());
    if (mode == "archive-writer" && args.size() > 2) return archiveWithWriter(args[2]);
    if (mode == "archive-rewrite" && args.size() > 3) {
        const std::string target = outputFileArgument();
        if (const int written = writeArchive(args[2], target); written != 0) return written;
        // Long enough for the reading back to have read all of it meanwhile.
        Sleep(3000);
        return writeArchive(args[3], target, OPEN_EXISTING);
    }
    if (mode == "writer" && args.size() > 5)
        return writeOver(args[2], args[3], args[4], std::atol(args[5].c_str()));
    // Whether this process can reach a console: libpq asks for a password on
    // CONIN$ when it can open it.
    if (mode == "console") {
        const pellowin::win32::UniqueHandle input(
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr));
        writeAll(out, input.valid() ? "console" : "no console");
        return 0;
    }
    // Loads a DLL by name with the default search order, as a static import
    // of it would be found, and names the file that was loaded.
    if (mode == "load" && args.size() > 2) {
        HMODULE module = LoadLibraryW(pellowin::win32::widen(args[2]).c_str());
        if (module == nullptr) return 104;
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        writeAll(out, pellowin::win32::narrow(std::wstring_view(path, length)));
        return 0;
    }
    if (mode == "errormode") {
        char report[32];
        std::snprintf(report, sizeof report, "0x%x", GetErrorMode());
        writeAll(out, report);
        return 0;
    }
    if (mode == "terminate" && args.size() > 3)
        return terminate(std::strtoul(args[2].c_str(), nullptr, 10),
                         std::strtoul(args[3].c_str(), nullptr, 10));
    if (mode == "terminate-parent" && args.size() > 3) {
        const DWORD parent = parentOf(pellowin::win32::widen(args[2]));
        if (parent == 0) return 105;
        return terminate(parent, std::strtoul(args[3].c_str(), nullptr, 10));
    }
    if (mode == "squat" && args.size() > 4)
        return squat(args[2], std::atol(args[3].c_str()), args[4]);
    if (mode == "failure-flood" && args.size() > 2) {
        const long long total = std::atoll(args[2].c_str());
        writeAll(err, "pg_dump: error: the first line\n");
        std::string line(63, 'e');
        line += '\n';
        std::string block;
        for (int i = 0; i < 64; ++i) block += line;
        const auto blockSize = static_cast<long long>(block.size());
        for (long long sent = 0; sent < total; sent += blockSize) {
            const auto n =
                static_cast<std::size_t>(total - sent < blockSize ? total - sent : blockSize);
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
    if (mode == "where") {
        std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
        folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
        std::string report = pellowin::win32::narrow(folder) + "\n";
        for (std::size_t i = 2; i < args.size(); ++i) {
            const std::wstring name = pellowin::win32::widen(args[i]);
            const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
            std::wstring value(size, L'\0');
            if (size > 0) value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
            report += (size > 0 ? pellowin::win32::narrow(value) : "(unset)") + "\n";
        }
        writeAll(out, report);
        return 0;
    }
    if (mode == "objects" && args.size() > 3) {
        std::vector<pellowin::win32::UniqueHandle> objects;
        for (std::size_t i = 4; i < args.size(); ++i) {
            const std::size_t colon = args[i].find(':');
            const std::string kind = args[i].substr(0, colon);
            const std::wstring name = pellowin::win32::widen(args[i].substr(colon + 1));
            HANDLE made = kind == "mutex" ? CreateMutexW(nullptr, TRUE, name.c_str())
                                          : CreateEventW(nullptr, TRUE, FALSE, name.c_str());
            if (made == nullptr) return 103;
            objects.emplace_back(made);
        }
        const std::wstring marker = pellowin::win32::widen(args[3]);
        pellowin::win32::UniqueHandle(CreateFileW(marker.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
            .close();
        for (long tenths = std::atol(args[2].c_str()) * 10; tenths > 0; --tenths) {
            if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) break;
            Sleep(100);
        }
        return 0;
    }
    if (mode == "append-log" && args.size() > 4)
        return appendLog(args[2], std::atoi(args[3].c_str()), args[4]);
    if (mode == "append-raw" && args.size() > 4)
        return appendRaw(args[2], std::atoi(args[3].c_str()), args[4]);
    if (mode == "message" && args.size() > 3) return formatMessage(args, out);
    if (mode == "lock-hold" && args.size() > 4) {
        // lock-hold <seconds> <marker> <folder>...: takes each folder's lock,
        // makes the marker, and holds them until it is removed.
        std::vector<pellowin::win32::HeldFolder> folders;
        std::vector<pellowin::win32::FolderLock> locks;
        for (std::size_t i = 4; i < args.size(); ++i) {
            auto folder = pellowin::win32::openOrCreatePrivateFolder(args[i]);
            if (!folder.ok()) return 1;
            auto lock = pellowin::win32::lockFolder(folder.value(), std::chrono::seconds(10));
            if (!lock.ok()) return 102;
            folders.push_back(std::move(folder).value());
            locks.push_back(std::move(lock).value());
        }
        const std::wstring marker = pellowin::win32::widen(args[3]);
        pellowin::win32::UniqueHandle(CreateFileW(marker.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
            .close();
        for (long tenths = std::atol(args[2].c_str()) * 10; tenths > 0; --tenths) {
            if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) break;
            Sleep(100);
        }
        return 0;
    }
    if (mode == "lock" && args.size() > 2) {
        auto folder = pellowin::win32::openOrCreatePrivateFolder(args[2]);
        if (!folder.ok()) {
            writeAll(err, folder.error().message());
            return 1;
        }
        auto lock = pellowin::win32::lockFolder(folder.value(), std::chrono::seconds(10));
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
