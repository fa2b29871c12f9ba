// Windows command lines, by the Microsoft C runtime rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

// Splits a command line (UTF-8) into arguments. The first word, the program
// name, ends at the first blank or tab outside double quotes and knows no
// backslash escapes (a line that begins with a blank has an empty program name,
// as the C runtime reads it); the later ones follow the C runtime's rules for
// backslashes and quotes. An empty command line gives no arguments.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// One argument in the form that splitCommandLine reads back unchanged.
std::string quoteArgument(std::string_view argument);

// The command line for starting `program` with `arguments` (the arguments
// after the program name), each part quoted so the child's C runtime sees
// exactly these texts.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace pellowin
