#include "core/options.h"

#include <algorithm>
#include <string_view>

#include "core/intparse.h"
#include "core/text.h"

namespace pellowin {

namespace {

enum class OptionKind { text, integer };

// One declared option: where its value goes and what the usage text says.
struct Option {
    std::string_view name;
    OptionKind kind;
    std::string_view help;
    std::string Settings::*text;     // for OptionKind::text
    std::int64_t Settings::*number;  // for OptionKind::integer
};

// In the order of declaration; the defaults are those of Settings.
const Option kOptions[] = {
    {"hostname", OptionKind::text, "Hostname of postgres database.", &Settings::hostname, nullptr},
    {"database", OptionKind::text, "Name of database to backup.", &Settings::database, nullptr},
    {"backup-path", OptionKind::text, "Path to store backup files", &Settings::backupPath, nullptr},
    {"backup-name", OptionKind::text, "Name of backup file", &Settings::backupName, nullptr},
    {"delete-after", OptionKind::integer, "Number of days to keep files", nullptr,
     &Settings::daysToKeepFile},
    {"exclude-schemas", OptionKind::integer, "Do Not Use.", nullptr, &Settings::excludeSchemas},
    {"suppress-messages", OptionKind::integer, "Do Not Use.", nullptr, &Settings::suppressMessages},
};

const Option* findOption(std::string_view name) {
    for (const Option& option : kOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

Settings defaultSettings(const std::string& dirString) {
    Settings settings;
    settings.backupPath = dirString;
    return settings;
}

ParseOutcome failure(ParseOutcome outcome, std::string line) {
    outcome.status = ParseStatus::error;
    outcome.errorLine = std::move(line);
    return outcome;
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& arguments, const std::string& dirString) {
    ParseOutcome outcome;
    outcome.settings = defaultSettings(dirString);

    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        // A lone "-" and anything not beginning with "-" end the options;
        // "--" ends them and is used up. Whatever is left is refused below.
        if (argument.size() < 2 || argument[0] != '-') break;
        std::size_t dashes = argument[1] == '-' ? 2 : 1;
        if (argument.size() == 2 && dashes == 2) {
            ++next;
            break;
        }
        std::string_view name = std::string_view(argument).substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return failure(std::move(outcome), "bad flag syntax: " + argument);
        }
        ++next;

        bool hasValue = false;
        std::string value;
        if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            hasValue = true;
            name = name.substr(0, equals);
        }

        const Option* option = findOption(name);
        if (option == nullptr) {
            if (name == "help" || name == "h") {
                outcome.status = ParseStatus::help;
                return outcome;
            }
            return failure(std::move(outcome),
                           "flag provided but not defined: -" + std::string(name));
        }
        // Every option takes a value: without "=" it is the next argument,
        // whatever that looks like.
        if (!hasValue && next < arguments.size()) {
            value = arguments[next++];
            hasValue = true;
        }
        if (!hasValue) {
            return failure(std::move(outcome), "flag needs an argument: -" + std::string(name));
        }

        if (option->kind == OptionKind::text) {
            outcome.settings.*(option->text) = value;
        } else {
            IntParseResult number = parseInt64(value);
            if (number.status != IntParseStatus::ok) {
                return failure(std::move(outcome), "invalid value " + quote(value) + " for flag -" +
                                                       std::string(name) + ": " +
                                                       describe(number.status));
            }
            outcome.settings.*(option->number) = number.value;
        }
    }
    // Nothing reads the words after the options, so a run that went on would
    // quietly drop the options after a stray word (a path split at a blank,
    // an option without its dash) and back up the wrong thing.
    if (next < arguments.size()) {
        return failure(std::move(outcome),
                       "unexpected argument " + quote(arguments[next]) + " after the options");
    }
    return outcome;
}

std::string usageText(std::string_view programName, const std::string& dirString) {
    const Settings defaults = defaultSettings(dirString);
    std::vector<const Option*> sorted;
    for (const Option& option : kOptions) sorted.push_back(&option);
    std::sort(sorted.begin(), sorted.end(),
              [](const Option* a, const Option* b) { return a->name < b->name; });

    std::string text = "Usage of " + std::string(programName) + ":\n";
    for (const Option* option : sorted) {
        text += "  -";
        text += option->name;
        text += option->kind == OptionKind::text ? " string" : " int";
        text += "\n    \t";
        text += option->help;
        if (option->kind == OptionKind::text) {
            const std::string& value = defaults.*(option->text);
            if (!value.empty()) text += " (default " + quote(value) + ")";
        } else {
            std::int64_t value = defaults.*(option->number);
            if (value != 0) text += " (default " + std::to_string(value) + ")";
        }
        text += '\n';
    }
    return text;
}

}  // namespace pellowin
