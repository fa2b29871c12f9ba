// The globals file beside each archive: the roles, their memberships and
// settings, and the tablespaces of the server, which a database's archive
// does not hold. Its name, pg_dumpall's arguments and how its output is read:
// pure functions of the settings and the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

inline constexpr const char* kPgDumpallProgram = "pg_dumpall.exe";

// What a globals file's name ends in.
inline constexpr std::string_view kGlobalsSuffix = ".globals.sql";

// The globals file of the archive `archivePath` (a path or a name): the
// archive's with ".backup" (exact case) at its end replaced by ".globals.sql",
// or ".globals.sql" appended when it does not end so
// ("quenlor_2025_03_07.backup" gives "quenlor_2025_03_07.globals.sql",
// "nightly.dump" gives "nightly.dump.globals.sql").
std::string globalsFileName(const std::string& archivePath);

// For a folder entry named like a globals file, the names its archive may
// have: "<stem>.backup" and the literal "<stem>" ("x.globals.sql" gives
// "x.backup" and "x"; ".globals.sql" alone is the archive ".backup"'s);
// nothing for any other name.
std::optional<std::vector<std::string>> archiveNamesOfGlobals(std::string_view name);

// Whether the roles' password hashes go into the file.
enum class RolePasswords { included, leftOut };

// pg_dumpall's arguments after the program name, for the server and database
// that pgDumpArguments connects pg_dump to, so that pg_dumpall connects the
// same way: --globals-only; a plain database name as -l (the database it
// connects to) with -h and -Upostgres; a connection string as -d, so that what
// it sets applies, and its dbname as -l. pg_dumpall, unlike pg_dump, lets -h and -U win
// over the string, so each is passed only when the string does not set host or
// user itself. Then --no-role-passwords when `passwords` is leftOut, and -f.
// An empty value becomes its own empty argument after the option, as for pg_dump.
std::vector<std::string> pgDumpallArguments(const std::string& hostname,
                                            const std::string& databaseName,
                                            const std::string& outputFile, RolePasswords passwords);

// The lines pg_dumpall ends a complete dump with, the last line of its
// completion comment and the blank line after it.
inline constexpr std::string_view kGlobalsDumpEnd =
    "\n--\n-- PostgreSQL database cluster dump complete\n--\n\n";

// How many bytes of the end of the file isCompleteGlobalsDump needs.
inline constexpr std::size_t kGlobalsTailBytes = 256;

// True when `tail`, the last bytes of pg_dumpall's output file, ends with the
// completion comment (kGlobalsDumpEnd, with "\n" or "\r\n" line ends). pg_dumpall
// writes it last, after everything else, so a dump cut short lacks it.
bool isCompleteGlobalsDump(std::string_view tail);

// True when pg_dumpall's failure came from reading the role passwords: its
// messages quote its query of pg_authid, which only a superuser may read.
// Such a role gets its globals with --no-role-passwords.
bool failedReadingRolePasswords(std::string_view pgDumpallErrors);

}  // namespace pellowin
