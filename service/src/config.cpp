/*
 * Fills a Config from a TOML file and works out the default socket and database paths from the
 * environment. LoadConfig parses the file, refuses unknown top-level keys, then checks and stores
 * each setting in turn, returning at the first error with a text that names the file. Settings
 * absent from the file keep the value the caller's Config already had. The two default functions
 * stand apart from it and read the environment on each call.
 */
#include "config.h"

#include <toml++/toml.h>

#include <cstdlib>
#include <sstream>

namespace slud {

// Leaves *stop untouched when the text is neither word; the match is case-sensitive, so "Safe" is
// refused.
bool ParseStopState(const std::string& text, StopState* stop) {
    if (text == "keep") *stop = StopState::kKeep;
    else if (text == "safe") *stop = StopState::kSafe;
    else return false;
    return true;
}

// Settings are stored as they are checked, so after an error config may be partly changed: units =
// [1, -2] leaves 1 in the list. Use config only when the result is empty.
std::string LoadConfig(const std::string& path, Config* config) {
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        std::ostringstream text;
        text << path << ":" << error.source().begin.line << ":" << error.source().begin.column << ": "
             << error.description();
        return text.str();
    }
    static const char* const kKeys[] = {"backend", "units", "listen", "socket_group", "database",
                                        "database_sync", "lease_ms", "stop_state", "tls",
                                        "station", "station_name"};
    // Runs before anything is stored, so a misspelt top-level key leaves config as it was. A new
    // setting must be added to kKeys as well as read below, or it is refused here.
    for (const auto& [key, value] : table) {
        (void)value;
        bool known = false;
        for (const char* k : kKeys) known = known || key.str() == k;
        if (!known) return path + ": unknown setting \"" + std::string(key.str()) + "\"";
    }
    auto wrong = [&](const char* key, const char* what) { return path + ": " + key + " must be " + what; };
    if (auto node = table["backend"]) {
        if (!node.is_string()) return wrong("backend", "a string");
        config->backend = *node.value<std::string>();
    }
    if (auto node = table["units"]) {
        const toml::array* units = node.as_array();
        if (units == nullptr) return wrong("units", "an array of module indexes");
        // The file's list replaces the one already in config rather than adding to it; an empty
        // array therefore empties it.
        config->units.clear();
        for (const auto& unit : *units) {
            auto index = unit.value<int64_t>();
            // The is_integer test is needed beside value, which can convert other types: 3.0 is
            // refused although it equals 3.
            if (!unit.is_integer() || !index || *index < 0 || *index > 9999)
                return wrong("units", "an array of module indexes 0..9999");
            config->units.push_back(static_cast<int>(*index));
        }
    }
    if (auto node = table["listen"]) {
        const toml::array* listen = node.as_array();
        if (listen == nullptr) return wrong("listen", "an array of addresses");
        config->listen.clear();
        for (const auto& address : *listen) {
            if (!address.is_string()) return wrong("listen", "an array of addresses");
            config->listen.push_back(*address.value<std::string>());
        }
    }
    if (auto node = table["socket_group"]) {
        if (!node.is_string()) return wrong("socket_group", "a group name");
        config->socketGroup = *node.value<std::string>();
    }
    if (auto node = table["database"]) {
        if (!node.is_string()) return wrong("database", "a path");
        config->database = *node.value<std::string>();
    }
    if (auto node = table["database_sync"]) {
        auto text = node.value<std::string>();
        if (!text || (*text != "normal" && *text != "full")) return wrong("database_sync", "\"normal\" or \"full\"");
        config->databaseFull = *text == "full";
    }
    if (auto node = table["lease_ms"]) {
        auto ms = node.value<int64_t>();
        // The upper bound is 24 hours in milliseconds; zero is refused.
        if (!node.is_integer() || !ms || *ms < 1 || *ms > 86400000) return wrong("lease_ms", "1..86400000");
        config->leaseMs = *ms;
    }
    if (auto node = table["stop_state"]) {
        auto text = node.value<std::string>();
        if (!text || !ParseStopState(*text, &config->stop)) return wrong("stop_state", "\"keep\" or \"safe\"");
    }
    if (auto node = table["station"]) {
        // An empty path is an error here, though an empty field in Config is valid and means the
        // setting was not given.
        if (!node.is_string() || node.value<std::string>()->empty()) return wrong("station", "a path");
        config->station = *node.value<std::string>();
    }
    if (auto node = table["station_name"]) {
        auto text = node.value<std::string>();
        // The type test comes first, so text is dereferenced only when it holds a string.
        bool plain = node.is_string() && !text->empty() && text->size() <= 128;
        // Only ASCII from space to tilde passes. A byte of a UTF-8 letter such as é fails whether
        // char is signed (below 0x20) or unsigned (above 0x7e).
        for (char c : plain ? *text : std::string()) plain = plain && c >= 0x20 && c < 0x7f;
        if (!plain) return wrong("station_name", "1..128 printable characters");
        config->stationName = *text;
    }
    if (auto node = table["tls"]) {
        const toml::table* tls = node.as_table();
        if (tls == nullptr) return wrong("tls", "a table");
        // Pairs each key with the Config field it fills, so a new tls path needs just one more
        // entry here.
        struct Key {
            const char* name;
            std::string* out;
        } keys[] = {{"cert", &config->tlsCert}, {"key", &config->tlsKey}, {"ca", &config->tlsCa},
                    {"token_file", &config->tokenFile}};
        for (const auto& [key, value] : *tls) {
            Key* found = nullptr;
            for (Key& k : keys)
                if (key.str() == k.name) found = &k;
            if (found == nullptr) return path + ": unknown setting \"tls." + std::string(key.str()) + "\"";
            if (!value.is_string()) return path + ": tls." + found->name + " must be a path";
            *found->out = *value.value<std::string>();
        }
    }
    return "";
}

std::string DefaultSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The leading slash test passes over an empty or relative value as if the variable were unset.
    if (runtime != nullptr && runtime[0] == '/') return std::string("unix:") + runtime + "/slud.sock";
    return "unix:/run/slud/slud.sock";
}

std::string DefaultDatabase() {
    const char* state = std::getenv("STATE_DIRECTORY");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/slud.db";
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/slud/slud.db";
    const char* home = std::getenv("HOME");
    // Without HOME the path is relative to the working directory: ./.local/state/slud/slud.db.
    return std::string(home != nullptr ? home : ".") + "/.local/state/slud/slud.db";
}

}  // namespace slud
