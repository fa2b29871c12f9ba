/*
 * Builds access descriptors for files and folders and reads back who owns and may use an object
 * already open, with accounts handled as SID strings. For building, the SID of the process's
 * account goes into an SDDL text, which the system converts into the descriptor that
 * PrivateSecurity holds. For reading, readOwnership takes the owner and access list through a
 * handle and collects each entry that does not fit in Ownership::strangers. Decisions compare
 * SIDs; account names are looked up for display alone.
 */
#include "win32/security.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <utility>

#include "win32/handle.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

Expected<std::string> sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return Error("sid: " + lastErrorMessage());
    // The system allocates the text with LocalAlloc, so it gets an owner before narrow runs, which
    // could throw.
    const LocalPtr<wchar_t> owned(text);
    return narrow(text);
}

}  // namespace

Expected<std::string> currentUserSid() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return Error("token: " + lastErrorMessage());
    UniqueHandle token(rawToken);
    DWORD size = 0;
    // With no buffer this call fails by design and just reports the size needed. If it fails for
    // another reason the size stays 0, which the check below turns into an error.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return Error("token: " + lastErrorMessage());
    // The SID pointer in TOKEN_USER points into the buffer, so it has to become text before the
    // buffer goes.
    return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// An exact text comparison, so both SIDs must be in the form sidText gives; an alias such as "BA"
// would not match "S-1-5-32-544".
bool isTrustedOwner(const std::string& ownerSid, const std::string& userSid) {
    return ownerSid == userSid || ownerSid == kLocalSystemSid || ownerSid == kAdministratorsSid;
}

Expected<PrivateSecurity> PrivateSecurity::forFolder() {
    // OICI: files and folders made inside get the same three entries; FA is
    // the full access of files and folders.
    return make("OICI", "FA");
}

Expected<PrivateSecurity> PrivateSecurity::forFile() { return make("", "FA"); }

// Builds the descriptor from text. For "OICI" and "FA" it is the owner and "D:P" followed by
// (A;OICI;FA;;;<user SID>)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA); with an empty inheritance the entries
// read (A;;FA;;;SY).
Expected<PrivateSecurity> PrivateSecurity::make(const char* inheritance, const char* rights) {
    Expected<std::string> user = currentUserSid();
    if (!user.ok()) return user.error();
    // P: protected, so nothing is inherited from the parent.
    const std::string& sid = user.value();
    std::string sddl = "O:" + sid + "D:P";
    // SY and BA are SDDL's aliases for the accounts that isTrustedOwner knows by SID. The two
    // places must agree, or readOwnership would list entries made here as strangers.
    for (const std::string& trustee : {sid, std::string("SY"), std::string("BA")})
        sddl += std::string("(A;") + inheritance + ";" + rights + ";;;" + trustee + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(sddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return Error("security descriptor: " + lastErrorMessage());
    }
    return PrivateSecurity(LocalPtr<void>(descriptor));
}

// The descriptor also names an owner, but DACL_SECURITY_INFORMATION applies the access list alone,
// so the folder's present owner stays.
Error setPrivateFolderAccess(void* handle) {
    Expected<PrivateSecurity> security = PrivateSecurity::forFolder();
    if (!security.ok()) return security.error();
    // The descriptor is protected (SE_DACL_PROTECTED): the parent's entries
    // are not mixed in.
    if (!SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION,
                                 security.value().descriptor())) {
        return Error(lastErrorMessage());
    }
    return Error();
}

// Gives nothing both for a text that is no valid SID and for a SID the system cannot name, so
// callers cannot tell the two apart.
std::optional<std::string> accountName(const std::string& sid) {
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(widen(sid).c_str(), &binary)) return std::nullopt;
    const LocalPtr<void> owned(binary);
    wchar_t name[256];
    wchar_t domain[256];
    // On the way in these are the buffers' sizes in characters; on success they become the lengths
    // without the ending null. A domainLength of 0 therefore means that there is no domain to put
    // in front.
    DWORD nameLength = std::size(name);
    DWORD domainLength = std::size(domain);
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, binary, name, &nameLength, domain, &domainLength, &use))
        return std::nullopt;
    return domainLength > 0 ? narrow(domain) + "\\" + narrow(name) : narrow(name);
}

std::string accountText(const std::string& sid) {
    const std::optional<std::string> account = accountName(sid);
    if (!account) return sid;
    return *account + " (" + sid + ")";
}

// Fails only when the security information cannot be read at all. A missing owner or an odd entry
// still gives a result, one whose accountsOwn() is false, so callers must check that as well.
Expected<Ownership> readOwnership(void* handle, const std::string& userSid) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    // GetSecurityInfo returns its error code directly; GetLastError is not where to look for it.
    if (code != ERROR_SUCCESS) return Error(systemMessage(code));
    // The owner and the access list point into the descriptor.
    const LocalPtr<void> owned(descriptor);
    Ownership read;
    Expected<std::string> ownerSid =
        owner != nullptr ? sidText(owner) : Expected<std::string>(Error("no owner"));
    if (ownerSid.ok()) {
        read.owner = accountText(ownerSid.value());
        read.ownerTrusted = isTrustedOwner(ownerSid.value(), userSid);
    } else {
        read.owner = "none";
    }
    // A null list differs from an empty one: with an AceCount of 0 the loop below adds nothing,
    // since an empty list grants nobody access.
    if (dacl == nullptr) {
        // No access list lets everyone do everything.
        read.strangers.push_back("everyone, through no access list");
    } else {
        for (DWORD index = 0; index < dacl->AceCount; ++index) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) {
                read.strangers.push_back("an entry that cannot be read");
                continue;
            }
            // The cast below holds only for the plain allow layout, as other types may place
            // fields before the SID. A deny entry, for example, is reported as "an entry of type
            // 1".
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                read.strangers.push_back("an entry of type " + std::to_string(header->AceType));
                continue;
            }
            Expected<std::string> trustee =
                sidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart);
            const std::string who = trustee.ok() ? accountText(trustee.value()) : "an unknown SID";
            // Inheritance matters only for the accepted accounts; an inherited entry for anyone
            // else is listed once, under the account's name.
            if (!trustee.ok() || !isTrustedOwner(trustee.value(), userSid)) {
                read.strangers.push_back(who);
            } else if ((header->AceFlags & INHERITED_ACE) != 0) {
                // Inherited: the parent's list decides, and it may change.
                read.strangers.push_back("an inherited entry for " + who);
            }
        }
    }
    return read;
}

}  // namespace pellowin::win32
