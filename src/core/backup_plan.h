// What the backup job hands pg_dump, and how it reads the outcome: pure
// functions of the settings and the date.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dates.h"

namespace pellowin {

// The backup name that selects the dated naming scheme.
inline constexpr const char* kDatedBackupName = "quenlor";

// "quenlor_2025_03_07.backup" when `backupName` is exactly "quenlor", otherwise
// `backupName` unchanged.
std::string backupFileBaseName(const std::string& backupName, LocalDate date);

// The backup file's full path: `backupPath` joined with the base name by the
// Windows path rules.
std::string backupFileName(const std::string& backupPath, const std::string& backupName,
                           LocalDate date);

// Where pg_dump writes before the result replaces `backupFileName`: beside it,
// with a name that never ends in ".backup" (so retention never sees it) and
// that is unique to the process.
std::string partialFileName(const std::string& backupFileName, unsigned long processId);

// pg_dump's arguments after the program name: -h, -d, -Upostgres, the two
// schema exclusions when `excludeSchemas` is exactly 1, -Fc and -f.
std::vector<std::string> pgDumpArguments(const std::string& hostname,
                                         const std::string& databaseName,
                                         const std::string& outputFile,
                                         std::int64_t excludeSchemas);

// The program path of pg_dump: TEMP's value followed by "\backup_x86\pg_dump.exe".
std::string pgDumpProgramPath(const std::string& tempValue);

// "exit status <code>" with the code as an unsigned decimal number.
std::string exitStatusText(std::uint32_t exitCode);

}  // namespace pellowin
