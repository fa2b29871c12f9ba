// The process's environment, command line and executable path.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace pellowin::win32 {

// The variable's value, or nothing when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// The value of TEMP, "" when it is not set; read afresh on every call.
std::string tempFolder();

// tempFolder() with one backslash appended (a lone backslash when TEMP is not
// set).
std::string getTempPath();

// The process's own command line (GetCommandLineW) in UTF-8.
std::string commandLine();

// The full path of the running executable, as Windows reports it, of any length.
Expected<std::string> executablePath();

// The current process's identifier.
unsigned long processId();

// No error dialog for this process or the programs it starts (they inherit
// the error mode): a missing DLL or a crash ends the program with its status
// instead of waiting for someone to click a box that an unattended run never
// shows anyone.
void suppressErrorDialogs();

// Libraries that this process loads by name from here on (ours, or the
// system's on our behalf) come from System32 only, never from the
// executable's folder, the current folder or PATH; a load that names its
// own folders (LOAD_LIBRARY_SEARCH_* flags, a full path) is unchanged. The
// programs we start keep the system's own search order.
void loadLibrariesFromSystemFolderOnly();

}  // namespace pellowin::win32
