#include "win32/server_version.h"

#include <windows.h>

#include <cstdlib>

#include "win32/env.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// libpq's own declarations, as far as this uses them (libpq-fe.h).
using PgConn = void;
constexpr int kConnectionOk = 0;  // CONNECTION_OK
using ConnectDbParams = PgConn* (*)(const char* const* keywords, const char* const* values,
                                    int expandDbname);
using ConnectionStatus = int (*)(const PgConn*);
using ServerVersion = int (*)(const PgConn*);
using Finish = void (*)(PgConn*);
// The Universal C runtime's _wputenv_s.
using PutEnvironment = int (*)(const wchar_t* name, const wchar_t* value);

// Frees the library when it goes.
struct LoadedLibrary {
    HMODULE module = nullptr;
    LoadedLibrary() = default;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (module != nullptr) FreeLibrary(module);
    }
};

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
    // GetProcAddress returns every export as FARPROC; the type is libpq's.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// `text` in the ANSI code page, as pg_dump receives its arguments.
std::string toAnsi(const std::string& text) {
    const std::wstring wide = widen(text);
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), length,
                        nullptr, nullptr);
    return ansi;
}

}  // namespace

Expected<int> askServerVersion(
    const std::string& libpqPath, const std::string& hostname, const std::string& database,
    const std::vector<std::pair<std::string, std::string>>& environmentDefaults,
    const std::vector<std::pair<std::string, std::string>>& environmentForced) {
    // A value pg_dump could not receive is refused before pg_dump starts;
    // asking with an altered one could reach another server or database.
    if (!fitsAnsiCodePage(hostname) || !fitsAnsiCodePage(database))
        return Error("a value does not fit the system's code page");
    // What the environment lacks of the defaults the client programs get.
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : environmentDefaults) {
        if (!getEnv(name)) added.emplace_back(widen(name), widen(value));
    }
    // And what they get whatever the caller set (the C locale, so that libpq's
    // libintl looks up no message catalogue, in the tool folder or outside).
    for (const auto& [name, value] : environmentForced)
        added.emplace_back(widen(name), widen(value));
    for (const auto& [name, value] : added) SetEnvironmentVariableW(name.c_str(), value.c_str());

    LoadedLibrary libpq;
    // By full path; libpq's own imports from its folder and System32 only.
    libpq.module = LoadLibraryExW(widen(libpqPath).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (libpq.module == nullptr) return Error("load " + libpqPath + ": " + lastErrorMessage());
    const auto connect = lookUp<ConnectDbParams>(libpq.module, "PQconnectdbParams");
    const auto status = lookUp<ConnectionStatus>(libpq.module, "PQstatus");
    const auto serverVersion = lookUp<ServerVersion>(libpq.module, "PQserverVersion");
    const auto finish = lookUp<Finish>(libpq.module, "PQfinish");
    if (connect == nullptr || status == nullptr || serverVersion == nullptr || finish == nullptr)
        return Error("load " + libpqPath + ": " + lastErrorMessage());
    // libpq reads its environment (PGLOCALEDIR for its messages, PGSYSCONFDIR
    // for the service file) through the Universal C runtime, whose copy of the
    // environment may predate the variables set above: they go into that copy
    // too, before libpq reads any.
    // libintl, which libpq's messages go through, reads them through msvcrt,
    // the C runtime this program uses too: its own copy gets them as well.
    for (const auto& [name, value] : added) _wputenv_s(name.c_str(), value.c_str());
    if (HMODULE crt = GetModuleHandleW(L"ucrtbase.dll"); crt != nullptr) {
        if (const auto put = lookUp<PutEnvironment>(crt, "_wputenv_s")) {
            for (const auto& [name, value] : added) put(name.c_str(), value.c_str());
        }
    }

    // pg_dump's keywords in pg_dump's order: a connection string in dbname
    // overrides what comes before it, as it does for pg_dump. Empty values
    // are libpq's defaults, as pg_dump's empty arguments are.
    const std::string host = toAnsi(hostname);
    const std::string dbname = toAnsi(database);
    const char* const keywords[] = {"host", "user", "dbname", "fallback_application_name", nullptr};
    const char* const values[] = {host.c_str(), "postgres", dbname.c_str(), "pellowin-backup",
                                  nullptr};
    PgConn* connection = connect(keywords, values, 1);
    if (connection == nullptr) return 0;
    const int version = status(connection) == kConnectionOk ? serverVersion(connection) : 0;
    finish(connection);
    return version;
}

}  // namespace pellowin::win32
