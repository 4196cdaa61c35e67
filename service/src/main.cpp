// slud: the station service. Holds the configured units of a station open
// and serves them over gRPC (proto/slu/v1/slu.proto).
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "server.h"
#include "slu/slu.h"
#include "station.h"
#include "store.h"
#include "web.h"

namespace {

// Makes the folders of path, as mkdir -p does.
void MakeParents(const std::string& path) {
    // The search starts at 1 to skip the root's slash, and the part after the last slash is not
    // made: /var/lib/slud/slud.db gives /var, /var/lib and /var/lib/slud. Results of mkdir are
    // ignored because a folder usually exists already; a folder that is really missing shows up
    // when the lock file in it is opened.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0750);
}

}  // namespace

// Runs in a fixed order: options, configuration file, station file, backend, database lock, store,
// signal mask, station, servers, then a wait for a signal and the teardown. Returns 2 when the
// configuration, station file or backend is refused, 1 when the lock, database or a listener
// fails, and 0 after a stop by signal. Parse errors and --help leave with the code CLI11 chooses.
int main(int argc, char** argv) {
    CLI::App app{"slud: the station service of libslu. Holds each unit of a station open and serves it over gRPC "
                 "(package slu.v1) to test programs, the slu tool and other stations' clients: sessions as "
                 "controller or viewer, reservations with leases, every change recorded in SQLite.",
                 "slud"};
    std::string configPath;
    std::vector<std::string> listen;
    std::string sim;
    bool simDefault = false;
    std::string simFile;
    std::string backend;
    std::string webAddress;
    std::vector<int> units;
    std::string database;
    // Zero means the option was not given. The range check on --lease-ms starts at 1, so a user
    // cannot pass zero and have it mistaken for that.
    int64_t leaseMs = 0;
    std::string stop;
    bool reset = false;
    std::string stationFile;
    std::string stationName;
    app.set_version_flag("--version", std::string("slud ") + SLUD_VERSION + " (libslu " + SLUVersion() + ")");
    app.add_option("--config", configPath, "TOML configuration file (backend, units, listen, socket_group, "
                                           "database, lease_ms, stop_state, station, station_name, [tls] cert, key, ca, "
                                           "token_file)");
    app.add_option("--listen", listen,
                   "Address to serve, repeatable: unix:PATH, or HOST:PORT (TCP, only with TLS and a credential "
                   "from the configuration; PORT alone is loopback's). Default: unix:$XDG_RUNTIME_DIR/slud.sock, "
                   "else unix:/run/slud/slud.sock");
    // The value is optional, so --sim alone leaves the string empty. Whether the option was given
    // at all is therefore taken from its count after parsing, not from the string.
    auto* simOption = app.add_option("--sim", sim, "The simulated chassis as backend: sim, or sim:CHASSIS "
                                                   "(CHASSIS as SLUSetBackend takes it, e.g. R1950,1=R2401A)")
                          ->expected(0, 1);
    app.add_option("--sim-file", simFile, "The simulated chassis kept in FILE, so that it outlives slud "
                                          "(backend sim:file=FILE[;CHASSIS])");
    app.add_option("--backend", backend, "The library's backend string (sim..., quickusb, quickusb:PATH)");
    app.add_option("--unit", units, "Module index of a unit to serve, repeatable (default: every module found)")
        ->check(CLI::Range(0, 9999));
    app.add_option("--db", database, "SQLite database of the units' read-backs and the audit table (default: "
                                     "$STATE_DIRECTORY/slud.db, else $XDG_STATE_HOME/slud/slud.db, else "
                                     "~/.local/state/slud/slud.db)");
    app.add_option("--lease-ms", leaseMs, "Lease of sessions and reservations in milliseconds (default 10000)")
        ->check(CLI::Range(int64_t{1}, int64_t{86400000}));
    app.add_option("--stop-state", stop, "What a unit is put into when a reservation lapses: keep (as it is) or "
                                         "safe (every load off, every relay open)")
        ->check(CLI::IsMember({"keep", "safe"}));
    app.add_option("--station", stationFile, "The station file (TOML: names, rules, states, rated lives) the "
                                             "units are opened under (default: $SLU_STATION, else none)");
    app.add_option("--station-name", stationName, "The station's name, which keys the element counts in the "
                                                  "database (default: the host's name)");
    app.add_flag("--reset", reset, "Bring every unit up afresh (InitSLU) instead of taking it over from its record");
    app.add_option("--web", webAddress,
                   "Serve the live web page of the station on [HOST:]PORT (PORT alone: loopback's; 0: a free "
                   "port). It only shows. Off loopback only HTTPS with tls.cert, tls.key and tls.token_file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Also the way out for --help and --version, which CLI11 raises as exceptions of this
        // type; exit prints the text and returns the matching code.
        return app.exit(error);
    }
    simDefault = simOption->count() > 0;
    // The database, its lock and the sockets are for slud and its group only.
    umask(027);

    slud::Config config;
    if (!configPath.empty()) {
        std::string error = slud::LoadConfig(configPath, &config);
        if (!error.empty()) {
            std::fprintf(stderr, "slud: %s\n", error.c_str());
            return 2;
        }
    }
    // The command line wins over the file. Addresses and units replace the file's whole list
    // instead of adding to it: one --unit 3 serves unit 3 alone, whatever the file names.
    if (!listen.empty()) config.listen = listen;
    if (!units.empty()) config.units = units;
    if (!database.empty()) config.database = database;
    if (leaseMs > 0) config.leaseMs = leaseMs;
    // The result needs no check here, since the option's IsMember check has let through only keep
    // and safe.
    if (!stop.empty()) slud::ParseStopState(stop, &config.stop);
    if (!backend.empty()) config.backend = backend;
    if (!stationFile.empty()) config.station = stationFile;
    if (!stationName.empty()) config.stationName = stationName;
    // --sim-file wins over both --backend and the file's backend, and --sim then only supplies the
    // chassis. With --sim-file /tmp/c and --sim sim:R1950 the backend is sim:file=/tmp/c;R1950;
    // with a bare --sim nothing follows the file name.
    if (!simFile.empty()) {
        std::string chassis = sim.rfind("sim:", 0) == 0 ? sim.substr(4) : sim;
        config.backend = "sim:file=" + simFile + (chassis.empty() || chassis == "sim" ? "" : ";" + chassis);
    } else if (simDefault) {
        // Accepts the chassis with or without its prefix: R1950 and sim:R1950 both give sim:R1950,
        // while an empty value or sim gives plain sim.
        config.backend = sim.empty() || sim == "sim" ? "sim" : (sim.rfind("sim:", 0) == 0 ? sim : "sim:" + sim);
    }
    if (config.database.empty()) config.database = slud::DefaultDatabase();

    // A station file that cannot be read stops slud before it serves anything.
    // It is chosen before the backend, which may be its simulated chassis
    // (sim:station).
    if (!config.station.empty()) {
        int rc = SLUSetStation(config.station.c_str());
        if (rc != SLU_OK) {
            char detail[512] = "";
            // The detail has to be fetched before any other library call, which could replace it.
            SLUGetLastErrorDetail(detail, sizeof detail);
            std::fprintf(stderr, "slud: station file %s: %s: %s\n", config.station.c_str(), SLUErrorName(rc), detail);
            return 2;
        }
    }

    // With no backend configured the library is left to its own choice, and nothing is set here.
    if (!config.backend.empty()) {
        int rc = SLUSetBackend(config.backend.c_str());
        if (rc != SLU_OK) {
            char info[512] = "";
            SLUGetBackendInfo(info, sizeof info);
            std::fprintf(stderr, "slud: backend %s: %s: %s\n", config.backend.c_str(), SLUErrorName(rc), info);
            return 2;
        }
    }

    // One slud per database: the lock is the kernel's, released however slud ends.
    MakeParents(config.database);
    // The lock is taken before the store opens, so a second slud stops here without touching the
    // database. The descriptor stays open for the whole run because closing it drops the lock, and
    // O_CLOEXEC keeps it from programs started later. LOCK_NB makes a held lock an immediate error
    // instead of a wait.
    int lock = open((config.database + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "slud: %s.lock: %s\n", config.database.c_str(),
                     lock < 0 ? std::strerror(errno) : "another slud uses this database");
        return 1;
    }
    slud::Store store;
    std::string error = store.Open(config.database, config.databaseFull);
    if (!error.empty()) {
        std::fprintf(stderr, "slud: database %s\n", error.c_str());
        return 1;
    }

    // SIGTERM and SIGINT are taken by sigwait below, in this thread only:
    // blocked before any other thread starts, so none of them gets one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that disconnects in the middle of a write then gives an error from that write,
    // where the default action of SIGPIPE would end the whole process.
    signal(SIGPIPE, SIG_IGN);

    slud::StationOptions options;
    options.units = config.units;
    options.leaseMs = config.leaseMs;
    options.stop = config.stop;
    options.reset = reset;
    options.stationFile = config.station;
    options.stationName = config.stationName;
    // The plain simulator lives in this process only: nothing of a record
    // could still be true of it.
    std::string used = config.backend.empty() ? (std::getenv("SLU_BACKEND") ? std::getenv("SLU_BACKEND") : "")
                                              : config.backend;
    // True for sim or sim:R1950, false for sim:file=..., whose chassis is kept in a file, and for
    // backends that do not begin with sim. When no backend is configured, SLU_BACKEND decides in
    // its place.
    options.volatileHardware = used.rfind("sim", 0) == 0 && used.rfind("sim:file=", 0) != 0;
    slud::Station station(options, &store);
    // The lines Start returns are only reported; none of them keeps slud from going on to serve.
    for (const std::string& line : station.Start()) std::fprintf(stderr, "slud: %s\n", line.c_str());

    // Holds a pointer to the station, so it is declared after it and destroyed before it.
    slud::Server server(&station);
    error = server.Start(config);
    if (!error.empty()) {
        std::fprintf(stderr, "slud: %s\n", error.c_str());
        station.Stop();
        return 1;
    }
    slud::WebServer web(&station);
    if (!webAddress.empty()) {
        // Started last, so a failure here has to undo the server first and the station after it,
        // the same order as at a normal stop.
        error = web.Start(webAddress, config);
        if (!error.empty()) {
            std::fprintf(stderr, "slud: %s\n", error.c_str());
            server.Shutdown();
            station.Stop();
            return 1;
        }
        std::fprintf(stderr, "slud: web page on %s\n", web.Url().c_str());
    }
    for (const std::string& address : server.Addresses())
        std::fprintf(stderr, "slud: listening on %s\n", address.c_str());
    std::fflush(stderr);

    // The main thread sleeps here for the whole life of the service; the work is done on other
    // threads.
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "slud: %s: stopping; the units stay as they are\n", strsignal(signal));
    // The change streams end first: they would hold the shutdown.
    station.Feed().Close();
    // Both front ends stop before the station, so no call reaches a station that has already
    // stopped. The store closes after the station, which holds a pointer to it, and the lock goes
    // last, so that the next slud cannot open the database while this one still has it open.
    web.Stop();
    server.Shutdown();
    station.Stop();
    store.Close();
    close(lock);
    return 0;
}
