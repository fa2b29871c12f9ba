/*
 * Wraps the Win32 calls for the process's environment, paths and loading rules, converting between
 * UTF-8 and UTF-16. The two lookups of unknown length retry with a larger buffer until the text
 * fits.
 */
#include "win32/env.h"

#include <windows.h>

#include <vector>

#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {

std::optional<std::string> getEnv(const std::string& name) {
    std::wstring wideName = widen(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // Length zero means either unset or empty, so the error is cleared first: a stale
        // ERROR_ENVVAR_NOT_FOUND would make an empty variable look unset.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                               static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // A length that fits excludes the terminator. A 300-character value first returns 301,
        // then 300 in the resized buffer; the loop also covers a value that grows between calls.
        if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
        buffer.resize(length);  // length includes the terminator here
    }
}

std::string tempFolder() { return getEnv("TEMP").value_or(""); }

std::string getTempPath() { return tempFolder() + "\\"; }

std::string commandLine() {
    const wchar_t* line = GetCommandLineW();
    return line ? narrow(line) : std::string();
}

Expected<std::string> executablePath() {
    // GetModuleFileNameW truncates silently; grow until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return Error(lastErrorMessage());
        if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
        // Doubling from 260 reaches 66,560 characters, the last size tried.
        if (buffer.size() >= std::size_t{32768} * 2) return Error("executable path too long");
        buffer.resize(buffer.size() * 2);
    }
}

unsigned long processId() { return GetCurrentProcessId(); }

void suppressErrorDialogs() {
    // The inner call returns the mode it replaces, so flags already set are kept.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
}

void loadLibrariesFromSystemFolderOnly() {
    // Not fatal: the tool imports nothing that Windows would look for beside
    // it, and loads bcrypt.dll and shell32.dll from System32 by flag.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace pellowin::win32
