// The program's seven command-line options, their parser and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin {

// The run's settings, from the parser to every stage and the run log: each
// option under the name of its concept.
struct Settings {
    std::string hostname = "localhost";
    std::string database = "quenlor";
    // -backup-path as given (the echo shows it); defaults to dirString.
    std::string backupPath;
    // backupPath made a full path, once, by the run driver before any stage
    // runs; every stage and the run log use this one. Not set by the parser.
    std::string backupFolder;
    std::string backupName = "quenlor";
    std::int64_t daysToKeepFile = 30;
    std::int64_t excludeSchemas = 0;
    std::int64_t suppressMessages = 0;
};

// Whether -exclude-schemas leaves the schemas pictures and links out: only
// for exactly 1.
inline bool leavesSchemasOut(std::int64_t excludeSchemas) { return excludeSchemas == 1; }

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
