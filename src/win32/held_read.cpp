#include "win32/held_read.h"

#include <windows.h>

#include <algorithm>

#include "win32/syserror.h"

namespace pellowin::win32 {

Expected<UniqueHandle> copyHeldFileHandle(void* file, const std::string& path) {
    HANDLE copy = nullptr;
    // Not inheritable: no child is to read the archive through it.
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return Error("read " + path + ": " + lastErrorMessage());
    return UniqueHandle(copy);
}

Expected<std::uint64_t> heldFileSize(void* file, const std::string& path) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return Error("read " + path + ": " + lastErrorMessage());
    return static_cast<std::uint64_t>(size.QuadPart);
}

Expected<std::size_t> readHeldFileAt(void* file, std::uint64_t offset, char* into, std::size_t size,
                                     const std::string& path) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!ReadFile(file, into, wanted, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return Error("read " + path + ": " + lastErrorMessage());
    }
    return static_cast<std::size_t>(got);
}

}  // namespace pellowin::win32
