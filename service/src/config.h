// slud's configuration: the TOML file (--config) and the command line over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station.h"

namespace slud {

struct Config {
    std::string backend;               // the library's backend string; "" leaves SLU_BACKEND or the default
    std::vector<int> units;            // module indexes; empty: every module found
    std::vector<std::string> listen;   // "unix:PATH" or "HOST:PORT"; empty: the default socket
    std::string socketGroup;           // the group of the Unix sockets; "" keeps slud's own
    std::string database;              // "" : the default path
    // Each change on the disk before its call answers ("full"), rather than
    // only in the write-ahead log ("normal", which survives any end of slud
    // but not the machine's power failing in the second after a change).
    bool databaseFull = false;
    int64_t leaseMs = 10000;
    StopState stop = StopState::kKeep;
    std::string tlsCert;               // PEM files for TCP
    std::string tlsKey;
    std::string tlsCa;                 // client certificates are verified against it
    std::string tokenFile;             // the bearer token, its first line
    std::string station;               // the station file (SLUSetStation); "" leaves SLU_STATION
    std::string stationName;           // keys the element counts; "" : the host's name
};

// Reads a TOML file into config; "" on success, else where and what is wrong.
std::string LoadConfig(const std::string& path, Config* config);

// Parses "keep" or "safe".
bool ParseStopState(const std::string& text, StopState* stop);

// The Unix socket slud listens on without a --listen or listen setting:
// $XDG_RUNTIME_DIR/slud.sock, else /run/slud/slud.sock. Clients look there
// too, after $SLUD_ADDRESS.
std::string DefaultSocket();
// Where the database lives without --db or database: $STATE_DIRECTORY/slud.db
// (systemd's StateDirectory=), else $XDG_STATE_HOME/slud/slud.db, else
// ~/.local/state/slud/slud.db.
std::string DefaultDatabase();

}  // namespace slud
