// Security descriptors that keep other accounts out (for the tool folder and
// the backup job's partial file), and the owner checks of a folder found.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

// Well-known accounts, as SID strings.
inline constexpr const char* kLocalSystemSid = "S-1-5-18";
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";

// The SID of the account this process runs as ("S-1-5-21-...").
Expected<std::string> currentUserSid();

// Whether an object owned by `ownerSid` can be trusted by a process of the
// account `userSid`: its own account, SYSTEM or the Administrators group.
bool isTrustedOwner(const std::string& ownerSid, const std::string& userSid);

// A security descriptor whose owner is the current account and whose access
// list is protected (nothing inherited from the parent) and grants full access
// to the current account, SYSTEM and Administrators only.
class PrivateSecurity {
public:
    // For a folder, which passes the same entries on to what is made inside it.
    static Expected<PrivateSecurity> forFolder();
    // For a file, which passes nothing on.
    static Expected<PrivateSecurity> forFile();

    // A SECURITY_DESCRIPTOR, self-relative, owned by this object: for the
    // calls that create an object with it.
    void* descriptor() const { return descriptor_.get(); }

private:
    static Expected<PrivateSecurity> make(const char* inheritance, const char* rights);
    explicit PrivateSecurity(LocalPtr<void> descriptor) : descriptor_(std::move(descriptor)) {}
    LocalPtr<void> descriptor_;
};

// Gives the folder open as `handle` (with WRITE_DAC) the protected access
// list of PrivateSecurity::forFolder: full access for this account, SYSTEM
// and Administrators only, nothing inherited. Set on that object alone
// (SetKernelObjectSecurity), never propagated into what is inside it, whose
// links others may have planted. Fails with the system's message.
Error setPrivateFolderAccess(void* handle);

// "DOMAIN\name" (or "name" alone, for an account of no domain) of the SID
// `sid` ("S-1-5-18"), when the system can name it.
std::optional<std::string> accountName(const std::string& sid);

// "DOMAIN\name (SID)" for an account the system can name, else the SID.
std::string accountText(const std::string& sid);

// Who a file or folder belongs to, as read through its handle.
struct Ownership {
    // The owner, as accountText gives it.
    std::string owner;
    // What keeps it from being the account's own: an owner that is not
    // trusted, no access list, entries that grant others, deny, or were
    // inherited ("Everyone (S-1-1-0)", "an inherited entry for ...").
    std::vector<std::string> strangers;
    bool ownerTrusted = false;
    bool accountsOwn() const { return ownerTrusted && strangers.empty(); }
};

// Reads the owner and access list of the file or folder open as `handle`
// (with READ_CONTROL): it is the account `userSid`'s own when the owner is a
// trusted one (isTrustedOwner) and every entry is a plain, non-inherited
// grant to one of those. Fails with the system's message.
Expected<Ownership> readOwnership(void* handle, const std::string& userSid);

}  // namespace pellowin::win32
