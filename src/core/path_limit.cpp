/*
 * Turns down a backup whose partial path is too long for the client programs; the message names
 * the target but gives the partial path's length.
 */
#include "core/path_limit.h"

#include "core/winpath.h"

namespace pellowin {

std::optional<std::string> clientPathRefusal(const std::string& target,
                                             const std::string& partialPath) {
    const std::size_t length = utf16Length(partialPath);
    // A path of exactly the limit still passes.
    if (length <= kClientProgramPathLimit) return std::nullopt;
    return "the backup file " + target + " is written through a path of " + std::to_string(length) +
           " characters, more than the " + std::to_string(kClientProgramPathLimit) +
           " that pg_dump and pg_restore can open; give a shorter -backup-path or -backup-name";
}

}  // namespace pellowin
