// The program's seven command-line options, their parser and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

struct Settings {
    std::string hostname = "localhost";
    std::string database = "quenlor";
    std::string backupPath;  // defaults to dirString
    std::string backupName = "quenlor";
    std::int64_t daysToKeepFile = 30;
    std::int64_t excludeSchemas = 0;
    std::int64_t suppressMessages = 0;
};

enum class ParseStatus { ok, help, error };

struct ParseOutcome {
    ParseStatus status = ParseStatus::ok;
    Settings settings;
    // For ParseStatus::error: the failure line, without its line feed.
    std::string errorLine;
};

// Reads the arguments after the program name. `dirString` is the default of
// backup-path. Options end at "--" (used up), a lone "-" or the first word
// not beginning with "-"; any word left after them is an error, so only a
// "--" at the very end may stand there.
ParseOutcome parseOptions(const std::vector<std::string>& arguments, const std::string& dirString);

// The usage text, "Usage of <programName>:" and one entry per option, each line
// ended by a line feed.
std::string usageText(std::string_view programName, const std::string& dirString);

}  // namespace pellowin
