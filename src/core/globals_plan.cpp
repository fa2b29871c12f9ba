#include "core/globals_plan.h"

#include "core/backup_plan.h"
#include "core/conninfo.h"

namespace pellowin {
namespace {

constexpr std::string_view kArchiveSuffix = ".backup";

// Whether a connection string sets `keyword` at all; libpq compares keywords
// exactly.
bool setsKeyword(const std::vector<ConnectionSetting>& settings, std::string_view keyword) {
    for (const ConnectionSetting& setting : settings) {
        if (setting.keyword == keyword) return true;
    }
    return false;
}

}  // namespace

std::string globalsFileName(const std::string& archivePath) {
    const std::string_view path = archivePath;
    const std::string_view stem =
        path.ends_with(kArchiveSuffix) ? path.substr(0, path.size() - kArchiveSuffix.size()) : path;
    return std::string(stem) + std::string(kGlobalsSuffix);
}

std::optional<std::vector<std::string>> archiveNamesOfGlobals(std::string_view name) {
    if (!name.ends_with(kGlobalsSuffix)) return std::nullopt;
    const std::string stem(name.substr(0, name.size() - kGlobalsSuffix.size()));
    return std::vector<std::string>{stem + std::string(kArchiveSuffix), stem};
}

std::vector<std::string> pgDumpallArguments(const std::string& hostname,
                                            const std::string& databaseName,
                                            const std::string& outputFile,
                                            RolePasswords passwords) {
    std::vector<std::string> arguments{"--globals-only"};
    const auto addOption = [&arguments](const char* option, const std::string& value) {
        appendOption(arguments, option, value);
    };
    bool stringSetsHost = false;
    bool stringSetsUser = false;
    if (isConnectionString(databaseName)) {
        // The option was checked before the run (checkDatabaseOption), so the
        // string reads; pg_dumpall drops its dbname and connects to -l's.
        const Expected<std::vector<ConnectionSetting>> settings =
            parseConnectionString(databaseName);
        if (settings.ok()) {
            stringSetsHost = setsKeyword(settings.value(), "host");
            stringSetsUser = setsKeyword(settings.value(), "user");
        }
        if (!stringSetsHost) addOption("-h", hostname);
        addOption("-d", databaseName);
        if (const std::optional<std::string> named = connectionDatabaseName(databaseName))
            addOption("-l", *named);
    } else {
        addOption("-h", hostname);
        addOption("-l", databaseName);
    }
    if (!stringSetsUser) arguments.push_back("-Upostgres");
    if (passwords == RolePasswords::leftOut) arguments.push_back("--no-role-passwords");
    arguments.push_back("-f" + outputFile);
    return arguments;
}

bool isCompleteGlobalsDump(std::string_view tail) {
    std::string lines;
    lines.reserve(tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] == '\r' && i + 1 < tail.size() && tail[i + 1] == '\n') continue;
        lines.push_back(tail[i]);
    }
    return std::string_view(lines).ends_with(kGlobalsDumpEnd);
}

bool failedReadingRolePasswords(std::string_view pgDumpallErrors) {
    // The server's reason may be in its own language, but pg_dumpall quotes
    // the refused query ("Query was: SELECT ... FROM pg_authid ..."), which
    // nothing translates; only the role passwords need that catalogue, the
    // rest it reads from views that every role may read.
    return pgDumpallErrors.find("pg_authid") != std::string_view::npos;
}

}  // namespace pellowin
