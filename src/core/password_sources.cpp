/*
 * Words the explanation for a login that failed for want of a password, and holds two lookups on
 * related text. One takes the password file's name out of a connection string, the other searches
 * messages for libpq's wording. The explanation is built purely from a PasswordSources filled in
 * beforehand: no file is opened and no environment variable read here. The functions share no
 * state.
 */
#include "core/password_sources.h"

#include <vector>

#include "core/conninfo.h"

namespace pellowin {

namespace {

std::string originText(PasswordFileOrigin origin) {
    switch (origin) {
        case PasswordFileOrigin::pgpassfile:
            return "named by PGPASSFILE";
        case PasswordFileOrigin::connectionString:
            return "named by passfile in -database";
        case PasswordFileOrigin::applicationData:
            break;
    }
    // applicationData breaks out of the switch to reach this, so every path returns a text.
    return "this account's %APPDATA%\\postgresql\\pgpass.conf";
}

}  // namespace

std::optional<std::string> connectionPassfile(std::string_view database) {
    if (!isConnectionString(database)) return std::nullopt;
    Expected<std::vector<ConnectionSetting>> settings = parseConnectionString(database);
    // A string that does not parse gives the same answer as one without a passfile; the caller
    // cannot tell them apart.
    if (!settings.ok()) return std::nullopt;
    // Each match in the loop overwrites the one before, so of two passfile settings the later
    // stays.
    std::optional<std::string> passfile;
    // libpq knows its keywords in this spelling only.
    for (const ConnectionSetting& setting : settings.value())
        if (setting.keyword == "passfile") passfile = setting.value;
    return passfile;
}

bool saysNoPasswordSupplied(std::string_view messages) {
    // libpq's own text; the programs always run in the C locale, so it is
    // never translated.
    return messages.find("fe_sendauth: no password supplied") != std::string_view::npos;
}

std::string passwordSourcesLine(const PasswordSources& sources) {
    std::string line = "the server asked for a password and pg_dump had none: PGPASSWORD ";
    switch (sources.variable) {
        case PasswordVariable::unset:
            line += "is not set";
            break;
        case PasswordVariable::empty:
            line += "is set but empty";
            break;
        case PasswordVariable::set:
            line += "is set";
            break;
    }
    // Without a file the line ends in this branch, and origin and fileState are not looked at. The
    // reason is optional here and tells why no file is named; further down it tells why the file
    // cannot be read.
    if (sources.file.empty()) {
        line +=
            ", and no password file can be named: this account's application data folder is "
            "unknown";
        if (!sources.reason.empty()) line += " (" + sources.reason + ")";
        return line;
    }
    line += ", and the password file " + sources.file + " (" + originText(sources.origin) + ") ";
    switch (sources.fileState) {
        case PasswordFileState::missing:
            line += "does not exist";
            break;
        case PasswordFileState::unreadable:
            line += "cannot be read: " + sources.reason;
            break;
        case PasswordFileState::utf8ByteOrderMark:
            line +=
                "starts with a byte-order mark, which libpq takes as part of the first line, so "
                "that line never matches: save the file without one";
            break;
        case PasswordFileState::utf16:
            line +=
                "is UTF-16 text, which libpq cannot read: save it as UTF-8 without a "
                "byte-order mark";
            break;
        case PasswordFileState::present:
            line += "has no line that gives a password for this host, port, database and user";
            break;
    }
    return line;
}

}  // namespace pellowin
