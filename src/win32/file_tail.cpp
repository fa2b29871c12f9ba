/*
 * Reads the end of an open file in a loop of reads at explicit offsets, bounded by a size taken
 * once at the start.
 */
#include "win32/file_tail.h"

#include <windows.h>

#include <cstdint>

#include "win32/syserror.h"

namespace pellowin::win32 {

Expected<std::string> readFileTail(void* file, std::size_t maxBytes, const std::string& path) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return Error("read " + path + ": " + lastErrorMessage());
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    // With maxBytes 4096, a file of 10000 bytes is read from 5904 and one of 100 bytes from 0.
    const std::uint64_t start = total > maxBytes ? total - maxBytes : 0;
    std::string tail(static_cast<std::size_t>(total - start), '\0');
    std::size_t done = 0;
    while (done < tail.size()) {
        OVERLAPPED at{};
        const std::uint64_t offset = start + done;
        at.Offset = static_cast<DWORD>(offset);
        // The offset is passed in two 32-bit halves: 0x100000010 becomes OffsetHigh 1 and Offset
        // 0x10.
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(file, tail.data() + done, static_cast<DWORD>(tail.size() - done), &got,
                      &at)) {
            // With an explicit offset, a read at the end of the file can fail with this code
            // instead of returning no bytes.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return Error("read " + path + ": " + lastErrorMessage());
        }
        if (got == 0) break;
        done += got;
    }
    // A file that shrank meanwhile ends where the reading did.
    tail.resize(done);
    return tail;
}

}  // namespace pellowin::win32
