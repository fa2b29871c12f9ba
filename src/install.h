// The installation stage: a fresh tool folder, written from the asset table.
#pragma once

#include <string>

#include "core/error.h"

namespace pellowin {

// Removes `path` + "backup_x86" (path is the temp folder with its trailing
// backslash), ignoring any failure, and restores the asset folder "backup_x86"
// below `path`. The first error of the restoring goes to standard output as
// one line; the run goes on either way.
void installFiles(const std::string& path);

namespace assets {

// Writes the asset or asset folder `name` below the disk folder `dir`,
// recursively, folders made as needed. Stops at the first error and returns
// it; what was written stays.
Error RestoreAssets(const std::string& dir, const std::string& name);

// Writes the single asset `name` to _filePath(dir, name), making its folder,
// and gives the file the asset's time as access and modification time.
Error RestoreAsset(const std::string& dir, const std::string& name);

}  // namespace assets
}  // namespace pellowin
