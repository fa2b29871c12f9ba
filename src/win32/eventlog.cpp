/*
 * Registers the message file of an event source in the registry and writes events under that
 * source. Registration first compares what is stored and writes only on a difference, so repeating
 * it needs no write access. Reporting opens and closes its own event log handle on each call and
 * does not check the registration.
 */
#include "win32/eventlog.h"

#include <windows.h>

#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Closes its key on every return path. Call out() once per object, since a second open would
// overwrite the first handle without closing it.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A missing value, another type or a failed read counts as a difference, which leads the caller to
// write. The comparison is exact, so a path differing only in case is also rewritten.
bool holdsText(HKEY key, const wchar_t* name, const std::wstring& expected) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_EXPAND_SZ && type != REG_SZ))
        return false;
    // One character more than the stored size: 20 bytes give room for 11 characters. Registry text
    // may be stored with or without its terminator, so trailing nulls are stripped before
    // comparing.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value == expected;
}

// A stored value larger than a DWORD makes the query fail, and so does not match.
bool holdsNumber(HKEY key, const wchar_t* name, DWORD expected) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && value == expected;
}

Error registrationFailure(LONG status) {
    return Error("register the event source: " + systemMessage(static_cast<DWORD>(status)));
}

}  // namespace

Error registerEventSource(const std::string& messageFile) {
    const std::wstring keyName = widen(kEventSourceKey);
    const std::wstring file = widen(messageFile);
    {
        // Reading is open to every account: a source registered for this very
        // file needs no write, which a standard user could not make.
        RegistryKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE, key.out()) ==
                ERROR_SUCCESS &&
            holdsText(key.get(), L"EventMessageFile", file) &&
            holdsNumber(key.get(), L"TypesSupported", kTypesSupported))
            return Error();
    }
    RegistryKey key;
    // Opens the key if it exists and creates it otherwise, asking only for the right to set
    // values.
    LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return registrationFailure(status);
    // The size is in bytes and counts the terminator: a 10-character path is written as 22 bytes.
    status = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(file.c_str()),
                            static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return registrationFailure(status);
    status =
        RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&kTypesSupported), sizeof kTypesSupported);
    if (status != ERROR_SUCCESS) return registrationFailure(status);
    return Error();
}

Error reportEvent(EventType type, EventId id, const std::vector<std::string>& inserts) {
    const std::string what = "report event " + std::to_string(static_cast<std::uint32_t>(id));
    HANDLE source = RegisterEventSourceW(nullptr, widen(kEventSourceName).c_str());
    if (source == nullptr) return Error(what + ": " + lastErrorMessage());
    std::vector<std::wstring> wide;
    wide.reserve(inserts.size());
    for (const std::string& insert : inserts) wide.push_back(widen(insert));
    // These pointers refer into the strings of wide, so they are collected only once it is
    // complete, and it must stay unchanged until ReportEventW returns.
    std::vector<LPCWSTR> strings;
    strings.reserve(wide.size());
    for (const std::wstring& insert : wide) strings.push_back(insert.c_str());
    const WORD eventType = type == EventType::error     ? EVENTLOG_ERROR_TYPE
                           : type == EventType::warning ? EVENTLOG_WARNING_TYPE
                                                        : EVENTLOG_INFORMATION_TYPE;
    const BOOL reported =
        ReportEventW(source, eventType, 0, static_cast<DWORD>(id), nullptr,
                     static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
    // Read before DeregisterEventSource, which may replace the error code of the report.
    const DWORD code = GetLastError();
    DeregisterEventSource(source);
    if (!reported) return Error(what + ": " + systemMessage(code));
    return Error();
}

}  // namespace pellowin::win32
