#include "testing.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "core/winpath.h"
#include "win32/env.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin::testing {
namespace {

void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

std::string scratchFolder(const std::string& testName) {
    std::string base = win32::getEnv("TEMP").value_or("C:\\");
    std::string folder = joinPath({base, "pellowin-tests", testName});
    removeTree(win32::widen(folder));
    std::wstring wide = win32::widen(folder);
    for (std::size_t i = 3; i <= wide.size(); ++i) {
        if (i == wide.size() || wide[i] == L'\\')
            CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    }
    return folder;
}

std::string helpersFolder() {
    if (auto fromEnvironment = win32::getEnv("PELLOWIN_HELPERS_DIR");
        fromEnvironment && !fromEnvironment->empty()) {
        std::string dir = *fromEnvironment;
        // ctest hands over a Unix path; Wine shows the Unix root as Z:.
        if (dir.front() == '/') {
            for (char& c : dir) c = c == '/' ? '\\' : c;
            dir = "Z:" + dir;
        }
        return dir;
    }
    Expected<std::string> self = win32::executablePath();
    return joinPath({parentPath(self.ok() ? self.value() : ""), "..", "helpers"});
}

void writeTextFile(const std::string& path, const std::string& content) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw std::runtime_error("cannot create " + path);
    DWORD wrote = 0;
    WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
}

std::string readTextFile(const std::string& path) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw std::runtime_error("cannot open " + path);
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    return content;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeFolder(const std::string& path) {
    if (!CreateDirectoryW(win32::widen(path).c_str(), nullptr))
        throw std::runtime_error("cannot create " + path);
}

void setLastWriteTicks(const std::string& path, std::int64_t ticks) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    if (!file.valid()) throw std::runtime_error("cannot open " + path);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    if (!SetFileTime(file.get(), nullptr, nullptr, &time))
        throw std::runtime_error("cannot set time of " + path);
}

}  // namespace pellowin::testing
