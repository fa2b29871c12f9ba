#include "core/cmdline.h"

namespace pellowin {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    if (commandLine.empty()) return arguments;

    // The program name: quotes toggle and vanish, backslashes are plain
    // characters, and a blank or tab outside quotes ends it. Like the C
    // runtime, a line that begins with a blank gets an empty program name.
    std::size_t pos = 0;
    bool inQuotes = false;
    std::string program;
    for (; pos < commandLine.size(); ++pos) {
        char c = commandLine[pos];
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && isBlank(c)) {
            break;
        } else {
            program += c;
        }
    }
    arguments.push_back(std::move(program));

    while (true) {
        while (pos < commandLine.size() && isBlank(commandLine[pos])) ++pos;
        if (pos == commandLine.size()) break;

        std::string argument;
        inQuotes = false;
        while (pos < commandLine.size()) {
            std::size_t backslashes = 0;
            while (pos < commandLine.size() && commandLine[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            if (pos < commandLine.size() && commandLine[pos] == '"') {
                // 2n backslashes and a quote: n backslashes, and the quote
                // opens or closes a quoted part (inside one, a doubled quote
                // is a literal quote). 2n+1: n backslashes and a literal quote.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (inQuotes && pos + 1 < commandLine.size() &&
                           commandLine[pos + 1] == '"') {
                    argument += '"';
                    ++pos;
                } else {
                    inQuotes = !inQuotes;
                }
                ++pos;
                continue;
            }
            argument.append(backslashes, '\\');
            if (pos == commandLine.size()) break;
            char c = commandLine[pos];
            if (!inQuotes && isBlank(c)) break;
            argument += c;
            ++pos;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string quoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are read in pairs, so double them and
            // add one more to make the quote literal.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: the trailing backslashes must not escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line;
    // The program name has no escapes; quotes around it are enough because a
    // file path cannot hold a double quote.
    if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
        line += '"';
        line += program;
        line += '"';
    } else {
        line += program;
    }
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quoteArgument(argument);
    }
    return line;
}

}  // namespace pellowin
