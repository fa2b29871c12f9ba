// libpq connection strings, as pg_dump reads the value of its -d: the
// keyword/value form ("host=db01 dbname=quenlor") and the URI form
// ("postgresql://backupro@db01/quenlor"). Only reading: what the string sets,
// whether it carries a secret, and the database it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pellowin {

// One setting of a connection string, its value with quotes, escapes and
// percent-encoding undone.
struct ConnectionSetting {
    std::string keyword;
    std::string value;
};

// True when pg_dump takes `value` of -d for a connection string rather than a
// database name: libpq's own rule, an "=" anywhere or one of the prefixes
// "postgresql://" and "postgres://" (exact case).
bool isConnectionString(std::string_view value);

// The settings of a connection string in the order they are written, by
// libpq's rules. Keyword/value form: blanks separate settings, blanks may
// stand around "=", a value in single quotes may hold blanks, and a backslash
// takes the next character literally, in quotes or out. URI form: the user
// and password before "@", host(s) and port(s), the path as dbname, then
// "key=value" query parameters joined by "&", every part percent-decoded
// (%00 refused). A password separator ":" in the user part gives a "password"
// setting even when nothing follows it. Keywords are not checked against
// libpq's list: pg_dump reports an unknown one itself. The error names what
// is malformed and never repeats any of the text, which may be a password.
Expected<std::vector<ConnectionSetting>> parseConnectionString(std::string_view text);

// Why pg_dump must not be handed `database` as its -d, or ok: a connection
// string that carries a password or another secret (keywords compared without
// regard to ASCII case, since any spelling is meant as one), which pg_dump's
// command line and a dated file name would show; or one that cannot be read,
// which therefore cannot be shown to carry none. A dbname that is itself a
// connection string is checked the same way. Plain database names are ok.
Error checkDatabaseOption(std::string_view database);

// The database a connection string names: the value of its last "dbname"
// setting (in a URI the path, which a ?dbname= parameter overrides), or
// nothing when it names none or an empty one. Expects a string that
// parseConnectionString reads.
std::optional<std::string> connectionDatabaseName(std::string_view connectionString);

}  // namespace pellowin
