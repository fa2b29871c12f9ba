#include "tool_folder.h"

#include "core/backup_plan.h"
#include "win32/fs.h"

namespace pellowin {
namespace {

std::string pathIn(const std::string& folder, std::string_view fileName) {
    return folder + "\\" + std::string(fileName);
}

}  // namespace

std::string toolFolderOf(const std::string& tempPath) { return tempPath + kToolFolderName; }

Error refuseBackupFolderInToolFolder(const std::string& backupFolder,
                                     const std::string& toolFolder) {
    Expected<bool> inside = win32::isWithinFolder(backupFolder, toolFolder);
    if (!inside.ok() || !inside.value()) return Error();
    return Error("cannot back up into " + backupFolder + ": it is the tool folder " + toolFolder +
                 " or inside it, which every run empties; give another -backup-path");
}

std::string clientSetFolder(const std::string& toolFolder, const CarriedRelease& release) {
    const std::string inside = release.folder;
    return inside.empty() ? toolFolder : pathIn(toolFolder, inside);
}

win32::ProcessOptions clientProgramOptions(const std::string& folder) {
    win32::ProcessOptions options;
    options.workingFolder = folder;
    // The two folders keep the lookups of libpq inside the tool folder instead
    // of the compiled-in \share and \etc of the current drive, which any user
    // may create; a caller may still name its own pg_service.conf folder.
    options.environmentDefaults = {{"PGLOCALEDIR", folder}, {"PGSYSCONFDIR", folder}};
    // The payload carries no message catalogues and the tool speaks English:
    // with the C locale, whatever the caller set (LC_ALL=C.UTF-8, a language
    // in LC_MESSAGES or LANGUAGE), libintl looks up no locale.alias and no
    // catalogue, where a planted one could rewrite or crash pg_dump's messages.
    options.environmentForced = {{"LC_ALL", "C"}, {"LC_MESSAGES", "C"}};
    return options;
}

std::string ClientSet::program(std::string_view fileName) const {
    return pathIn(setFolder_, fileName);
}

std::string ClientSet::pgRestore() const { return pathIn(toolFolder_, kPgRestoreProgram); }

}  // namespace pellowin
