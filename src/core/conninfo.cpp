#include "core/conninfo.h"

#include <algorithm>

namespace pellowin {
namespace {

constexpr std::string_view kUriPrefix = "postgresql://";
constexpr std::string_view kShortUriPrefix = "postgres://";

// Settings whose value lets whoever reads it in: the password, and the
// other secrets libpq takes in a connection string (a client key's
// passphrase, SCRAM keys, an OAuth client secret).
constexpr std::string_view kPasswordKeyword = "password";
constexpr std::string_view kOtherSecretKeywords[] = {"sslpassword", "scram_client_key",
                                                     "scram_server_key", "oauth_client_secret"};

const std::string kRefused = "cannot use the connection string of -database: ";

// The C locale's isspace, which libpq uses.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

std::size_t uriPrefixLength(std::string_view text) {
    if (text.substr(0, kUriPrefix.size()) == kUriPrefix) return kUriPrefix.size();
    if (text.substr(0, kShortUriPrefix.size()) == kShortUriPrefix) return kShortUriPrefix.size();
    return 0;
}

Expected<std::vector<ConnectionSetting>> parseKeywordValues(std::string_view text) {
    std::vector<ConnectionSetting> settings;
    std::size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && isBlank(text[at])) ++at;
    };
    while (true) {
        skipBlanks();
        if (at == text.size()) break;
        ConnectionSetting setting;
        while (at < text.size() && text[at] != '=' && !isBlank(text[at]))
            setting.keyword += text[at++];
        skipBlanks();
        if (at == text.size() || text[at] != '=')
            return Error("a keyword is not followed by \"=\"");
        ++at;
        skipBlanks();
        if (at < text.size() && text[at] == '\'') {
            ++at;
            while (true) {
                if (at == text.size()) return Error("a quoted value has no closing quote");
                if (text[at] == '\\') {
                    if (++at < text.size()) setting.value += text[at++];
                } else if (text[at] == '\'') {
                    ++at;
                    break;
                } else {
                    setting.value += text[at++];
                }
            }
        } else {
            while (at < text.size() && !isBlank(text[at])) {
                if (text[at] == '\\') {
                    if (++at < text.size()) setting.value += text[at++];
                } else {
                    setting.value += text[at++];
                }
            }
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Expected<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        const int high = at + 1 < text.size() ? hexDigit(text[at + 1]) : -1;
        const int low = at + 2 < text.size() ? hexDigit(text[at + 2]) : -1;
        if (high < 0 || low < 0) return Error("a percent-encoded character is malformed");
        if (high == 0 && low == 0) return Error("it holds the forbidden %00");
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return decoded;
}

// Adds the setting with its value percent-decoded; false and `error` set when
// the value cannot be decoded.
bool addDecoded(std::vector<ConnectionSetting>& settings, std::string keyword,
                std::string_view value, Error& error) {
    Expected<std::string> decoded = percentDecoded(value);
    if (!decoded.ok()) {
        error = decoded.error();
        return false;
    }
    settings.push_back({std::move(keyword), std::move(decoded).value()});
    return true;
}

Expected<std::vector<ConnectionSetting>> parseUri(std::string_view text) {
    std::vector<ConnectionSetting> settings;
    Error error;
    std::string_view rest = text.substr(uriPrefixLength(text));

    // User and password end at an "@" that comes before any "/".
    if (std::size_t end = rest.find_first_of("@/");
        end != std::string_view::npos && rest[end] == '@') {
        const std::string_view userInfo = rest.substr(0, end);
        const std::size_t colon = userInfo.find(':');
        const std::string_view user = userInfo.substr(0, colon);
        if (!user.empty() && !addDecoded(settings, "user", user, error)) return error;
        if (colon != std::string_view::npos &&
            !addDecoded(settings, std::string(kPasswordKeyword), userInfo.substr(colon + 1), error))
            return error;
        rest.remove_prefix(end + 1);
    }

    // Hosts and ports, separated by ",", up to "/", "?" or the end.
    std::string hosts;
    std::string ports;
    char stop = '\0';
    for (bool first = true;; first = false) {
        std::string_view host;
        if (!rest.empty() && rest.front() == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos)
                return Error("an IPv6 host address has no closing \"]\"");
            if (close == 1) return Error("an IPv6 host address is empty");
            host = rest.substr(1, close - 1);
            rest.remove_prefix(close + 1);
            if (!rest.empty() &&
                std::string_view(":/?,").find(rest.front()) == std::string_view::npos)
                return Error(
                    "an IPv6 host address is followed by something else than \":\", \"/\", "
                    "\"?\" or \",\"");
        } else {
            const std::size_t end = std::min(rest.find_first_of(":/?,"), rest.size());
            host = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        std::string_view port;
        if (!rest.empty() && rest.front() == ':') {
            rest.remove_prefix(1);
            const std::size_t end = std::min(rest.find_first_of("/?,"), rest.size());
            port = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        if (!first) {
            hosts += ',';
            ports += ',';
        }
        hosts += host;
        ports += port;
        stop = rest.empty() ? '\0' : rest.front();
        if (stop != ',') break;
        rest.remove_prefix(1);
    }
    if (!hosts.empty() && !addDecoded(settings, "host", hosts, error)) return error;
    if (!ports.empty() && !addDecoded(settings, "port", ports, error)) return error;

    if (stop == '/') {
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('?'), rest.size());
        const std::string_view dbname = rest.substr(0, end);
        // An "@" here is a user name or password that held a "/", which libpq
        // reads as the host and the path: what the string means is unclear.
        if (dbname.find('@') != std::string_view::npos)
            return Error("an \"@\" follows a \"/\" (write \"/\" in a user name as %2F)");
        if (!dbname.empty() && !addDecoded(settings, "dbname", dbname, error)) return error;
        rest.remove_prefix(end);
        stop = rest.empty() ? '\0' : '?';
    }
    if (stop != '?') return settings;
    rest.remove_prefix(1);

    // Query parameters: "key=value" joined by "&".
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('&'), rest.size());
        const std::string_view parameter = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) return Error("a query parameter has no \"=\"");
        if (parameter.find('=', equals + 1) != std::string_view::npos)
            return Error("a query parameter has a second \"=\"");
        Expected<std::string> keyword = percentDecoded(parameter.substr(0, equals));
        if (!keyword.ok()) return keyword.error();
        if (!addDecoded(settings, std::move(keyword).value(), parameter.substr(equals + 1), error))
            return error;
    }
    return settings;
}

}  // namespace

bool isConnectionString(std::string_view value) {
    return uriPrefixLength(value) > 0 || value.find('=') != std::string_view::npos;
}

Expected<std::vector<ConnectionSetting>> parseConnectionString(std::string_view text) {
    return uriPrefixLength(text) > 0 ? parseUri(text) : parseKeywordValues(text);
}

Error checkDatabaseOption(std::string_view database) {
    if (!isConnectionString(database)) return Error();
    Expected<std::vector<ConnectionSetting>> settings = parseConnectionString(database);
    if (!settings.ok()) {
        return Error(kRefused + "it cannot be read (" + settings.error().message() +
                     "), so it cannot be shown to hold no password");
    }
    for (const ConnectionSetting& setting : settings.value()) {
        if (equalsIgnoringAsciiCase(setting.keyword, kPasswordKeyword)) {
            return Error(kRefused +
                         "it holds a password, which pg_dump's command line would show; give the "
                         "password in PGPASSWORD or pgpass.conf instead");
        }
        for (std::string_view secret : kOtherSecretKeywords) {
            if (equalsIgnoringAsciiCase(setting.keyword, secret)) {
                return Error(kRefused + "it holds " + std::string(secret) +
                             ", a secret that pg_dump's command line would show; leave it out");
            }
        }
        // libpq takes a dbname inside a connection string as a name, never
        // as another string, but its text still stands on the command line.
        if (setting.keyword == "dbname" && isConnectionString(setting.value)) {
            if (Error inner = checkDatabaseOption(setting.value); inner.failed()) return inner;
        }
    }
    return Error();
}

std::optional<std::string> connectionDatabaseName(std::string_view connectionString) {
    Expected<std::vector<ConnectionSetting>> settings = parseConnectionString(connectionString);
    if (!settings.ok()) return std::nullopt;
    std::optional<std::string> name;
    for (const ConnectionSetting& setting : settings.value()) {
        if (setting.keyword == "dbname") name = setting.value;
    }
    if (name && name->empty()) return std::nullopt;
    return name;
}

}  // namespace pellowin
