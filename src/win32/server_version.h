// Asking a PostgreSQL server which version it runs, through the libpq.dll of
// the installed tool folder, before pg_dump is chosen.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace pellowin::win32 {

// Connects as pg_dump would with -h `hostname` -d `database` -U postgres: the
// same keywords in pg_dump's order, the database expanded when it is a
// connection string, everything else (password, pgpass.conf, service file,
// SSL settings) from the environment, which gets `environmentDefaults` first
// where it lacks them and `environmentForced` whatever it holds, as the client
// programs get them (clientProgramOptions); this process keeps them.
// libpq.dll is loaded by the full path `libpqPath` from the held tool folder,
// the DLLs it needs from that folder and the system's only, never by the
// search order; it is let go before this returns, so the folder can go.
//
// Returns the server's version as PQserverVersion gives it (180006), or 0
// when no connection could be made (server down, password refused), which
// pg_dump will then report itself. Fails when libpq cannot be loaded or lacks
// a function ("load <libpqPath>: <the system's message>"), or when a value
// cannot be handed over unaltered in the ANSI code page, as pg_dump gets it.
Expected<int> askServerVersion(
    const std::string& libpqPath, const std::string& hostname, const std::string& database,
    const std::vector<std::pair<std::string, std::string>>& environmentDefaults,
    const std::vector<std::pair<std::string, std::string>>& environmentForced);

}  // namespace pellowin::win32
