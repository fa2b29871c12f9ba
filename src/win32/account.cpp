/*
 * Gets the token's SID before its name, so only a failed SID read gives "unknown account".
 */
#include "win32/account.h"

#include <optional>

#include "core/error.h"
#include "win32/security.h"

namespace pellowin::win32 {

std::string currentAccountName() {
    Expected<std::string> sid = currentUserSid();
    if (!sid.ok()) return "unknown account";
    return accountName(sid.value()).value_or(sid.value());
}

}  // namespace pellowin::win32
