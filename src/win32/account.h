// The account this process runs as.
#pragma once

#include <string>

namespace pellowin::win32 {

// "DOMAIN\user" of the process's token ("NT AUTHORITY\SYSTEM" for a task run
// as SYSTEM); the SID's text when the name cannot be looked up.
std::string currentAccountName();

}  // namespace pellowin::win32
