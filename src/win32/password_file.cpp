#include "win32/password_file.h"

#include <windows.h>
// After windows.h, which it needs for its types.
#include <shlobj.h>

#include <optional>

#include "core/winpath.h"
#include "win32/env.h"
#include "win32/handle.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// The account's roaming application data folder, as libpq finds it. shell32
// is loaded from the system folder only, and only here: this runs once, when
// a backup failed for want of a password.
Expected<std::string> applicationDataFolder() {
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) return Error("shell32.dll: " + lastErrorMessage());
    using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    // Through void*: FARPROC has no parameters, and GCC warns of the direct cast.
    auto* getFolderPath = reinterpret_cast<GetFolderPath>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    wchar_t folder[MAX_PATH] = {};
    const HRESULT result = getFolderPath == nullptr
                               ? HRESULT_FROM_WIN32(GetLastError())
                               : getFolderPath(nullptr, CSIDL_APPDATA, nullptr, 0, folder);
    FreeLibrary(shell);
    if (result != S_OK) return Error(systemMessage(static_cast<std::uint32_t>(result)));
    return narrow(folder);
}

// `name` as a program whose current folder is `folder` opens it.
std::string takenIn(const std::string& folder, const std::string& name) {
    if (volumeNameLength(name) > 0) return name;
    if (isPathSeparator(name[0]))
        return std::string(folder.substr(0, volumeNameLength(folder))) + name;
    return joinPath({folder, name});
}

void readState(PasswordSources& sources) {
    const UniqueHandle file(CreateFileW(widen(sources.file).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            sources.fileState = PasswordFileState::missing;
        } else {
            sources.fileState = PasswordFileState::unreadable;
            sources.reason = systemMessage(error);
        }
        return;
    }
    unsigned char start[3] = {};
    DWORD got = 0;
    if (!ReadFile(file.get(), start, sizeof start, &got, nullptr)) {
        sources.fileState = PasswordFileState::unreadable;
        sources.reason = lastErrorMessage();
        return;
    }
    if (got == 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF) {
        sources.fileState = PasswordFileState::utf8ByteOrderMark;
    } else if (got >= 2 &&
               ((start[0] == 0xFF && start[1] == 0xFE) || (start[0] == 0xFE && start[1] == 0xFF))) {
        sources.fileState = PasswordFileState::utf16;
    } else {
        sources.fileState = PasswordFileState::present;
    }
}

}  // namespace

PasswordSources passwordSources(const std::string& clientFolder,
                                const std::optional<std::string>& connectionPassfile) {
    PasswordSources sources;
    if (const std::optional<std::string> password = getEnv("PGPASSWORD"))
        sources.variable = password->empty() ? PasswordVariable::empty : PasswordVariable::set;
    // The connection string's setting wins over the variable, even empty;
    // an empty name is as good as none to libpq.
    const std::optional<std::string> named =
        connectionPassfile ? connectionPassfile : getEnv("PGPASSFILE");
    if (named && !named->empty()) {
        sources.file = takenIn(clientFolder, *named);
        sources.origin = connectionPassfile ? PasswordFileOrigin::connectionString
                                            : PasswordFileOrigin::pgpassfile;
    } else {
        Expected<std::string> folder = applicationDataFolder();
        if (!folder.ok()) {
            sources.reason = folder.error().message();
            return sources;
        }
        sources.file = joinPath({folder.value(), "postgresql", "pgpass.conf"});
    }
    readState(sources);
    return sources;
}

}  // namespace pellowin::win32
