// Where libpq takes pg_dump's password from, said in one line when pg_dump
// failed because the server asked for a password and it had none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellowin {

// PGPASSWORD as pg_dump inherits it. libpq reads the password file only when
// it is unset or empty.
enum class PasswordVariable { unset, empty, set };

// What is at the password file's place, by its first bytes.
enum class PasswordFileState {
    missing,
    unreadable,
    // EF BB BF: libpq reads it as part of the first line, which then never
    // matches.
    utf8ByteOrderMark,
    // FF FE or FE FF: text that libpq cannot read at all.
    utf16,
    // A file of bytes libpq reads; none of its lines gave a password.
    present,
};

// Who names the password file: the account's own
// %APPDATA%\postgresql\pgpass.conf, PGPASSFILE, or the passfile setting of
// a connection string in -database (which wins over PGPASSFILE).
enum class PasswordFileOrigin { applicationData, pgpassfile, connectionString };

struct PasswordSources {
    PasswordVariable variable = PasswordVariable::unset;
    // The password file libpq reads for this account, "" when it names none
    // (the account's application data folder is unknown).
    std::string file;
    PasswordFileOrigin origin = PasswordFileOrigin::applicationData;
    PasswordFileState fileState = PasswordFileState::missing;
    // Why the file cannot be read, or why no file is named.
    std::string reason;
};

// The passfile setting of `database` when it is a connection string that
// has one (the last, as libpq takes it; possibly empty, which makes libpq
// take the account's own file and ignore PGPASSFILE); nothing otherwise.
std::optional<std::string> connectionPassfile(std::string_view database);

// True when pg_dump's messages say that the server asked for a password and
// libpq had none to send.
bool saysNoPasswordSupplied(std::string_view messages);

// The line that names where the password would have come from, e.g.
//   the server asked for a password and pg_dump had none: PGPASSWORD is not
//   set, and the password file C:\...\pgpass.conf (this account's
//   %APPDATA%\postgresql\pgpass.conf) does not exist
// (one line; without its line end).
std::string passwordSourcesLine(const PasswordSources& sources);

}  // namespace pellowin
