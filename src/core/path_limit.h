// How long a path pg_dump and pg_restore can open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pellowin {

// The longest full path, in UTF-16 code units, that pg_dump and pg_restore
// open: they are not long-path aware and open their files through the ANSI
// calls, which take MAX_PATH (260) units with the terminating null.
inline constexpr std::size_t kClientProgramPathLimit = 259;

// The reason the backup file `target` cannot be made when pg_dump and
// pg_restore would be given `partialPath` (its partial file's full path),
// longer than kClientProgramPathLimit: "the backup file <target> is written
// through a path of N characters, more than the 259 that pg_dump and
// pg_restore can open; give a shorter -backup-path or -backup-name". Nothing
// when the path fits.
std::optional<std::string> clientPathRefusal(const std::string& target,
                                             const std::string& partialPath);

}  // namespace pellowin
