// Where libpq would find a password for a client program of the tool folder:
// PGPASSWORD and the password file it reads for this account.
#pragma once

#include <optional>
#include <string>

#include "core/password_sources.h"

namespace pellowin::win32 {

// What pg_dump started in `clientFolder` (its current folder) finds:
// PGPASSWORD as this process has it; the file that `connectionPassfile` (the
// passfile setting of its -d, see pellowin::connectionPassfile) or else
// PGPASSFILE names (a relative name taken in `clientFolder`, as pg_dump opens
// it), or else <application data folder>\postgresql\pgpass.conf, the folder
// as libpq asks the shell for it (CSIDL_APPDATA, not the APPDATA variable);
// and that file's state by its first bytes.
PasswordSources passwordSources(const std::string& clientFolder,
                                const std::optional<std::string>& connectionPassfile);

}  // namespace pellowin::win32
