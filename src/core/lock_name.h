// The name of the lock that runs sharing one tool folder take turns on.
#pragma once

#include <string>
#include <string_view>

namespace pellowin {

// "Global\pellowin-backup-tool-folder-<16 hex digits>", the digits a 64-bit
// FNV-1a hash of `folderKey`: the folder's full path, already upper-cased, so
// that every spelling of one folder gives one name. A mutex name must not hold
// a backslash after its namespace and is limited in length, hence the hash;
// two folders that meet in a hash merely take turns.
std::string toolFolderLockName(std::string_view folderKey);

}  // namespace pellowin
