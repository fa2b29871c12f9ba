#include "core/password_sources.h"

namespace pellowin {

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
    if (sources.file.empty()) {
        line +=
            ", and no password file can be named: this account's application data folder is "
            "unknown";
        if (!sources.reason.empty()) line += " (" + sources.reason + ")";
        return line;
    }
    line += ", and the password file " + sources.file +
            (sources.namedByPgpassfile ? " (named by PGPASSFILE) "
                                       : " (this account's %APPDATA%\\postgresql\\pgpass.conf) ");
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
