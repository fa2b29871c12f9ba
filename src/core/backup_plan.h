// What the backup job hands pg_dump, and how it reads the outcome: pure
// functions of the settings and the date.
#pragma once

#include <cstdint>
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

// Why the backup file cannot be named from these settings, or ok. With the
// dated scheme the database must fit a file name; a literal backup name must
// name a file, and none of its elements may be a device name or end in a dot
// or a blank (Windows would write to the device or to the shortened name).
Error checkBackupName(const std::string& backupName, const std::string& databaseName);

// "<database>_2025_03_07.backup" when `backupName` is exactly "quenlor",
// otherwise `backupName` unchanged. Check the names with checkBackupName first.
std::string backupFileBaseName(const std::string& backupName, const std::string& databaseName,
                               LocalDate date);

// The backup file's full path: `backupPath` joined with the base name by the
// Windows path rules.
std::string backupFileName(const std::string& backupPath, const std::string& backupName,
                           const std::string& databaseName, LocalDate date);

// Where pg_dump writes before the result replaces the target: beside it, named
// like the target with its last characters replaced by "~" and the process id
// in decimal ("quenlor_2025_03_07.backup" for process 4242 gives
// "quenlor_2025_03_07.b~4242"). A name shorter than that marker is replaced
// whole by "~" and the last digits of the process id that fit ("ab" gives
// "~2", "x" gives "~"). The partial's name thus has exactly as many characters
// as the target's, all of them ASCII where they differ, so its full path is
// never longer than the target's, in UTF-16 or in any ANSI code page; and it
// never ends in ".backup".
std::string partialFileName(const std::string& backupFileName, unsigned long processId);

// True when the folder entry `name` is a partial file that partialFileName
// makes for a target named `targetName` (any process id); never the target
// itself. The kept part of the name is compared without regard to ASCII case,
// as Windows compares names.
bool isPartialFileNameOf(std::string_view name, std::string_view targetName);

// pg_dump's arguments after the program name: -h, -d, -Upostgres, the two
// schema exclusions when `excludeSchemas` is exactly 1, -Fc and -f. An empty
// host or database becomes its own empty argument after the option ("-h", ""),
// so that it cannot swallow the next argument and libpq's defaults apply.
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

// The path of the installed client program `programFile`: TEMP's value
// followed by "\backup_x86\" and the file name, one rule for pg_dump and
// pg_restore.
std::string toolProgramPath(const std::string& tempValue, std::string_view programFile);

// pg_restore's arguments that read the whole archive `archivePath`, every
// table of contents entry and every data block, and write the SQL it makes
// to the null device, with no server: -f NUL, then the archive after "--".
std::vector<std::string> pgRestoreReadArguments(const std::string& archivePath);

// "exit status <code>" with the code as an unsigned decimal number.
std::string exitStatusText(std::uint32_t exitCode);

}  // namespace pellowin
