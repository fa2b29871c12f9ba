/*
 * Decides the names and command lines of a backup run as plain text work, without touching the
 * disk or starting a program. The backup name is checked first, then made into the target's path,
 * from which partialFileName derives the name pg_dump writes to. isPartialFileNameOf is the
 * reverse of that step and selects what the clean-up may delete, so the two must change together.
 * Lengths of names are counted in characters, not bytes, so that a cut never splits a UTF-8
 * sequence.
 */
#include "core/backup_plan.h"

#include <algorithm>
#include <cstdio>

#include "core/conninfo.h"
#include "core/options.h"
#include "core/text.h"
#include "core/winpath.h"

namespace pellowin {
namespace {

// The two schemas that exclude-schemas 1 leaves out of the dump.
constexpr const char* kPictureSchema = "pictures";
constexpr const char* kLinksSchema = "links";

// A partial file name ends in this and the token's digits.
constexpr std::string_view kPartialPrefix = ".b~";
// Prefix and token are ASCII, so this length serves both as a byte count and as a character count.
constexpr std::size_t kPartialMarker = kPartialPrefix.size() + kPartialTokenDigits;

// Partial names of the earlier form ended in "~" and a process id of at most
// ten decimal digits: a marker of at most 11 characters.
constexpr std::size_t kLongestEarlierMarker = 11;

// Counts the bytes that begin a character: "Zoë" has 4 bytes but 3 characters.
std::size_t characterCount(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return !isUtf8Continuation(c); }));
}

// The bytes of the first `count` characters.
std::string_view firstCharacters(std::string_view utf8, std::size_t count) {
    std::size_t end = 0;
    for (; end < utf8.size(); ++end) {
        // The count is tested only where a character begins, so the continuation bytes of the last
        // one taken still come along. For "aëb" and a count of 2 the loop stops at "b" and returns
        // 3 bytes.
        if (!isUtf8Continuation(utf8[end])) {
            if (count == 0) break;
            --count;
        }
    }
    return utf8.substr(0, end);
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII letters are folded; names that differ in the case of any other letter count as
// different, so such a file is not taken for a partial.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiUpper(x) == asciiUpper(y);
           });
}

// The earlier partial form for a target of `length` characters: its first
// characters, "~" and a process id, all as long as the target's name.
bool isEarlierPartialFileNameOf(std::string_view name, std::string_view targetName,
                                std::size_t length) {
    // For the target "shop.backup" (11 characters) the name "shop.b~1234" passes: the marker
    // "~1234" has 5 characters, and the 6 before it equal the target's first 6.
    if (characterCount(name) != length) return false;
    const std::size_t tilde = name.rfind('~');
    if (tilde == std::string_view::npos) return false;
    const std::string_view digits = name.substr(tilde + 1);
    // This holds for no digits at all too; the check of the marker below deals with that case.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::size_t marker = digits.size() + 1;
    // Only a one-character target got the bare "~".
    if (marker > kLongestEarlierMarker || marker > length || (digits.empty() && length > 1))
        return false;
    return equalsIgnoringAsciiCase(name.substr(0, tilde),
                                   firstCharacters(targetName, length - marker));
}

}  // namespace

bool databaseFitsFileName(std::string_view databaseName) {
    if (databaseName.empty()) return false;
    return std::none_of(databaseName.begin(), databaseName.end(), [](char c) {
        // Without the cast, the bytes of non-ASCII characters would be negative where char is
        // signed and would be refused as control characters.
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    });
}

// Only what precedes the first dot counts, less its trailing spaces, and case is ignored: "nul
// .txt" is a device, while "com10" is not, since just one digit from 1 to 9 may follow.
bool isWindowsDeviceName(std::string_view element) {
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    if (upper.size() < 4) return false;
    const std::string_view stem = std::string_view(upper).substr(0, 3);
    if (stem != "COM" && stem != "LPT") return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // The superscript digits take two bytes each in UTF-8, so they are compared as whole strings
    // rather than as one char.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

// Gives nothing only for a connection string that names no database; a plain name comes back as it
// is, even when empty.
std::optional<std::string> namingDatabase(const std::string& databaseName) {
    if (!isConnectionString(databaseName)) return databaseName;
    return connectionDatabaseName(databaseName);
}

Error checkBackupName(const std::string& backupName, const std::string& databaseName) {
    if (backupName == kDatedBackupName) {
        const std::optional<std::string> named = namingDatabase(databaseName);
        if (!named) {
            return Error("cannot name the backup after the database of the connection string " +
                         quote(databaseName) + ", which names none; give -backup-name");
        }
        if (databaseFitsFileName(*named)) return Error();
        return Error("cannot name the backup after the database " + quote(*named) +
                     ", which a Windows file name cannot hold; give -backup-name");
    }
    const std::string refused = "cannot use the backup name " + quote(backupName) + ": ";
    const std::vector<std::string_view> elements = pathElements(backupName);
    const std::string_view last = elements.back();
    if (last.empty() || last == "." || last == "..") return Error(refused + "it names no file");
    for (std::string_view element : elements) {
        // Steps such as ".." are valid inside a path and would otherwise fail the trailing dot
        // check; the last element has already been ruled out above. An empty element must be
        // skipped before back() is called on it.
        if (element.empty() || element == "." || element == "..") continue;
        if (element.back() == '.' || element.back() == ' ') {
            return Error(refused + "Windows drops a dot or a space at the end of " +
                         quote(element) + ", so the file would get another name");
        }
        if (isWindowsDeviceName(element))
            return Error(refused + "Windows takes " + quote(element) + " for a device");
    }
    return Error();
}

std::string backupFileBaseName(const std::string& backupName, const std::string& databaseName,
                               LocalDate date) {
    if (backupName != kDatedBackupName) return backupName;
    char dated[32];
    std::snprintf(dated, sizeof dated, "_%04d_%02d_%02d.backup", date.year, date.month, date.day);
    // The empty fallback would give a name that starts with the date; checkBackupName refuses that
    // case, so it has to run first.
    return namingDatabase(databaseName).value_or(std::string()) + dated;
}

std::string backupFileName(const std::string& backupFolder, const std::string& backupName,
                           const std::string& databaseName, LocalDate date) {
    return joinPath({backupFolder, backupFileBaseName(backupName, databaseName, date)});
}

std::string partialFileName(const std::string& backupFileName, std::string_view token) {
    const std::string_view name = fileNamePart(backupFileName);
    const std::string_view folder =
        std::string_view(backupFileName).substr(0, backupFileName.size() - name.size());
    // A target name longer than the marker loses as many characters at its end as the marker adds,
    // so the partial's name is equally long. A shorter or equally long one is replaced by the
    // marker alone.
    const std::size_t length = characterCount(name);
    std::string partial(folder);
    if (length > kPartialMarker) partial += firstCharacters(name, length - kPartialMarker);
    partial += kPartialPrefix;
    partial += token;
    return partial;
}

bool isPartialFileName(std::string_view name) {
    // Keeps the subtraction below from wrapping around on a short name.
    if (name.size() < kPartialMarker) return false;
    const std::string_view marker = name.substr(name.size() - kPartialMarker);
    const std::string_view token = marker.substr(kPartialPrefix.size());
    return marker.starts_with(kPartialPrefix) &&
           std::all_of(token.begin(), token.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isPartialFileNameOf(std::string_view name, std::string_view targetName) {
    // A target can itself look like an earlier partial: "shop~12" splits into "shop" and the
    // marker "~12" and would match itself. Without this line removeEarlierPartials could delete
    // the existing backup.
    if (equalsIgnoringAsciiCase(name, targetName)) return false;
    const std::size_t length = characterCount(targetName);
    if (isPartialFileName(name)) {
        // The same cut as in partialFileName; a target no longer than the marker keeps nothing, so
        // the name must then be the marker alone.
        const std::size_t kept = length > kPartialMarker ? length - kPartialMarker : 0;
        return characterCount(name) == kept + kPartialMarker &&
               equalsIgnoringAsciiCase(name.substr(0, name.size() - kPartialMarker),
                                       firstCharacters(targetName, kept));
    }
    return isEarlierPartialFileNameOf(name, targetName, length);
}

void appendOption(std::vector<std::string>& arguments, const char* option,
                  const std::string& value) {
    // An option letter with nothing attached takes the next argument as its value, so an empty
    // host sent as a bare "-h" would swallow the "-d" argument. An explicit empty argument
    // prevents that; "db1" is simply attached as "-hdb1".
    if (value.empty()) {
        arguments.push_back(option);
        arguments.push_back("");
    } else {
        arguments.push_back(option + value);
    }
}

std::vector<std::string> pgDumpArguments(const std::string& hostname,
                                         const std::string& databaseName,
                                         const std::string& outputFile,
                                         std::int64_t excludeSchemas) {
    std::vector<std::string> arguments;
    const auto addOption = [&arguments](const char* option, const std::string& value) {
        appendOption(arguments, option, value);
    };
    addOption("-h", hostname);
    addOption("-d", databaseName);
    arguments.push_back("-Upostgres");
    if (leavesSchemasOut(excludeSchemas)) {
        arguments.push_back(std::string("-N") + kPictureSchema);
        arguments.push_back(std::string("-N") + kLinksSchema);
    }
    // The custom format is one that pg_restore can read back; it does not accept a plain SQL dump.
    arguments.push_back("-Fc");
    arguments.push_back("-f" + outputFile);
    return arguments;
}

std::string commandLineEcho(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> shown{program};
    // An empty argument would leave no visible trace in the echo, so it is shown as a pair of
    // quotes. The arguments passed to the program stay unchanged.
    for (const std::string& argument : arguments)
        shown.push_back(argument.empty() ? "\"\"" : argument);
    return formatList(shown);
}

std::vector<std::string> pgRestoreReadArguments(const std::string& archivePath) {
    // "--" keeps a path that begins with a dash from being read as an option.
    return {"-f", "NUL", "--", archivePath};
}

// With no archive named, pg_restore reads it from standard input; the script it produces is
// discarded in the NUL device.
std::vector<std::string> pgRestoreStreamArguments() { return {"-f", "NUL"}; }

// The code is printed as unsigned decimal, so a Windows status such as 0xC0000005 appears as
// 3221225477.
std::string exitStatusText(std::uint32_t exitCode) {
    return "exit status " + std::to_string(exitCode);
}

}  // namespace pellowin
