// What the backup job hands pg_dump, and how it reads the outcome: pure
// functions of the settings and the date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/error.h"

namespace pellowin {

// The backup name that selects the dated naming scheme.
inline constexpr const char* kDatedBackupName = "quenlor";

// True when `databaseName` can stand in a Windows file name: not empty, and
// none of the characters below U+0020 or < > : " / \ | ? *.
bool databaseFitsFileName(std::string_view databaseName);

// True when Windows takes the path element `element` for a device: CON, PRN,
// AUX, NUL, COM1-COM9 or LPT1-LPT9 (also with the superscript digits ¹ ² ³),
// in any case, alone or followed by blanks and an extension ("nul.txt").
bool isWindowsDeviceName(std::string_view element);

// The database a dated backup is named after: `databaseName` itself, or for a
// connection string (which pg_dump's -d takes as one) the database it names,
// nothing when it names none.
std::optional<std::string> namingDatabase(const std::string& databaseName);

// Why the backup file cannot be named from these settings, or ok. With the
// dated scheme the database (namingDatabase) must exist and fit a file name,
// so a connection string without a dbname needs a literal name; one that
// holds a password never gets here (checkDatabaseOption). A literal backup name must
// name a file, and none of its elements may be a device name or end in a dot
// or a blank (Windows would write to the device or to the shortened name).
Error checkBackupName(const std::string& backupName, const std::string& databaseName);

// "<database>_2025_03_07.backup" (namingDatabase) when `backupName` is exactly "quenlor",
// otherwise `backupName` unchanged. Check the names with checkBackupName first.
std::string backupFileBaseName(const std::string& backupName, const std::string& databaseName,
                               LocalDate date);

// The backup file's full path: `backupFolder` joined with the base name by the
// Windows path rules.
std::string backupFileName(const std::string& backupFolder, const std::string& backupName,
                           const std::string& databaseName, LocalDate date);

// How many hexadecimal digits of a random token a partial file name ends in.
inline constexpr std::size_t kPartialTokenDigits = 8;

// Where pg_dump writes before the result replaces the target: beside it, named
// like the target with its last 11 characters replaced by ".b~" and `token`,
// 8 lower-case hexadecimal digits ("quenlor_2025_03_07.backup" with token
// "5e1f09c2" gives "quenlor_2025_0.b~5e1f09c2"). The partial's name has as many
// characters as the target's, all of them ASCII where they differ, so its full
// path is never longer than the target's, in UTF-16 or in any ANSI code page.
// A target name shorter than 11 characters is replaced whole: its partial is
// ".b~" and the token alone, so that every partial carries the whole marker
// and a token no one can guess or exhaust.
std::string partialFileName(const std::string& backupFileName, std::string_view token);

// True when the folder entry `name` has the form of the names partialFileName
// makes: it ends in ".b~" and 8 lower-case hexadecimal digits. Retention and
// the backup job's clean-up both decide by this rule alone.
bool isPartialFileName(std::string_view name);

// True when the folder entry `name` is a partial file that the backup job
// makes, or made before partial names carried a random token, for a target
// named `targetName`; never the target itself. The kept part of the name is
// compared without regard to ASCII case, as Windows compares names. The
// earlier form was the target's name with its last characters replaced by "~"
// and a process id in decimal ("quenlor_2025_03_07.b~4242"), or for a name too
// short for that "~" and the last digits that fit.
bool isPartialFileNameOf(std::string_view name, std::string_view targetName);

// Appends the client program's option `option` ("-h") with `value`: one
// argument "-hvalue", or for an empty value the option and an empty argument
// of its own, since the programs read "-h" alone as taking the next argument.
void appendOption(std::vector<std::string>& arguments, const char* option,
                  const std::string& value);

// pg_dump's arguments after the program name: -h, -d, -Upostgres, the two
// schema exclusions when `excludeSchemas` leaves them out (leavesSchemasOut),
// -Fc and -f. An empty host or database becomes its own empty argument after
// the option ("-h", ""), so that it cannot swallow the next argument and
// libpq's defaults apply.
std::vector<std::string> pgDumpArguments(const std::string& hostname,
                                         const std::string& databaseName,
                                         const std::string& outputFile,
                                         std::int64_t excludeSchemas);

// The echoed command line: "[", the program and the arguments separated by
// blanks, unquoted, "]"; an empty argument shows as "".
std::string commandLineEcho(const std::string& program, const std::vector<std::string>& arguments);

// The installed client programs, by file name.
inline constexpr const char* kPgDumpProgram = "pg_dump.exe";
inline constexpr const char* kPgRestoreProgram = "pg_restore.exe";

// pg_restore's arguments that read the whole archive `archivePath`, every
// table of contents entry and every data block, and write the SQL it makes
// to the null device, with no server: -f NUL, then the archive after "--".
std::vector<std::string> pgRestoreReadArguments(const std::string& archivePath);

// pg_restore's arguments that read a whole archive from standard input as
// pgRestoreReadArguments does from a file: -f NUL.
std::vector<std::string> pgRestoreStreamArguments();

// "exit status <code>" with the code as an unsigned decimal number.
std::string exitStatusText(std::uint32_t exitCode);

}  // namespace pellowin
