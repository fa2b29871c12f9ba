#include "core/backup_plan.h"

#include <cstdio>

#include "core/winpath.h"

namespace pellowin {
namespace {

// The two schemas that exclude-schemas 1 leaves out of the dump.
constexpr const char* kPictureSchema = "pictures";
constexpr const char* kLinksSchema = "links";

}  // namespace

std::string backupFileBaseName(const std::string& backupName, LocalDate date) {
    if (backupName != kDatedBackupName) return backupName;
    char dated[32];
    std::snprintf(dated, sizeof dated, "_%04d_%02d_%02d.backup", date.year, date.month, date.day);
    return backupName + dated;
}

std::string backupFileName(const std::string& backupPath, const std::string& backupName,
                           LocalDate date) {
    return joinPath({backupPath, backupFileBaseName(backupName, date)});
}

std::string partialFileName(const std::string& backupFileName, unsigned long processId) {
    return backupFileName + "." + std::to_string(processId) + ".partial";
}

std::vector<std::string> pgDumpArguments(const std::string& hostname,
                                         const std::string& databaseName,
                                         const std::string& outputFile,
                                         std::int64_t excludeSchemas) {
    std::vector<std::string> arguments{"-h" + hostname, "-d" + databaseName, "-Upostgres"};
    if (excludeSchemas == 1) {
        arguments.push_back(std::string("-N") + kPictureSchema);
        arguments.push_back(std::string("-N") + kLinksSchema);
    }
    arguments.push_back("-Fc");
    arguments.push_back("-f" + outputFile);
    return arguments;
}

std::string pgDumpProgramPath(const std::string& tempValue) {
    return tempValue + "\\backup_x86\\pg_dump.exe";
}

std::string exitStatusText(std::uint32_t exitCode) {
    return "exit status " + std::to_string(exitCode);
}

}  // namespace pellowin
