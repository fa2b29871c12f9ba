#include "win32/account.h"

#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin::win32 {

std::string currentAccountName() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return "unknown account";
    UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return "unknown account";
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return narrow(domain) + "\\" + narrow(name);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "unknown account";
    const LocalPtr<wchar_t> owned(text);
    return narrow(text);
}

}  // namespace pellowin::win32
