// slu: the switch/load unit from the command line, through libslu's C API.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "session.h"

namespace slutool {
namespace {

const char kFooter[] =
    "Commands marked * change the unit: slu opens it with InitSLU, which first\n"
    "initialises every card (loads and power switches off, relays open). The\n"
    "others only look: they open it with AttachSLU and write nothing, so they are\n"
    "safe on a live station. Each slu command line opens the unit anew; commands\n"
    "that build on each other belong in 'slu shell' or 'slu run FILE', which run\n"
    "one command per line on one open unit.\n"
    "\n"
    "Values are checked before anything is sent: states 1/0, on/off, close/open;\n"
    "bytes 0..255 (decimal or 0x..); registers 0..255; volts -16..16; slots, DACs,\n"
    "banks and their elements against what the library says of the unit and its\n"
    "cards ('slu info', 'slu banks SLOT'). What only an open unit lets the library\n"
    "check, it refuses then, and slu prints the library's sentence of what was wrong.\n"
    "A card's switches and relays are its banks, by the library's names: load 1\n"
    "power 3 on; pin 8 abus1-row 17 close. A list sets many with one settle wait\n"
    "(load 1 switch 1,2,5-8 on; pin 13 aux 1-40 close), each item checked first; on a\n"
    "dual-load card's switch bank an element is CH.LOAD (2.4) or the code CH*10+LOAD\n"
    "(24), and 2.1-2.4 a range of loads. 'slu help load' says more.\n"
    "\n"
    "Backends: --sim uses the built-in simulated chassis, --sim=CHASSIS one of its\n"
    "own (the word after a plain --sim is the command); otherwise SLU_BACKEND\n"
    "chooses (sim, sim:CHASSIS, quickusb, quickusb:PATH), and without it the\n"
    "vendor's QuickUSB library drives real hardware. SLU_TRACE=stderr|stdout|FILE,\n"
    "or --trace[=stdout|FILE], logs every transfer and wait.\n"
    "\n"
    "Through slud, the station service: --server ADDRESS (unix:PATH, or HOST:PORT\n"
    "over TLS with --ca and --token-file) or SLU_SERVER sends every command to it,\n"
    "and a slud on its default socket is used unless --sim or SLU_BACKEND is given;\n"
    "--local keeps to the library. Through slud a change sets only what it names\n"
    "(nothing is brought up), the read-backs are the station's, and 'slu watch'\n"
    "follows every change made through it. 'slu info' says which was used.\n"
    "\n"
    "A run FILE is read and checked whole, through a handle that only looks, before\n"
    "its first line runs: a file with a refused line runs no line ('slu help run').\n"
    "A line of the shell or of a run file is at most 64 KiB: a longer one stops\n"
    "them with exit status 1, as does a run FILE that cannot be read (missing, a\n"
    "directory, not readable).\n"
    "\n"
    "Exit status: 0 success, 1 a call failed or input could not be read, 2 a usage\n"
    "error (a bad value, an unknown command). 'slu help COMMAND' shows a command's\n"
    "arguments.";

std::string VersionText() {
#ifndef SLU_TOOL_VERSION
#define SLU_TOOL_VERSION "unknown"
#endif
    return std::string("slu ") + SLU_TOOL_VERSION + " (libslu " + SLUVersion() + ")";
}

// The options that choose the unit, the backend, the trace and the form of
// the output, wherever they stand on the command line.
struct Options {
    bool server = false;  // --server ADDRESS
    bool local = false;   // --local or --no-server
    ServerOptions station;
    bool sim = false;
    std::string chassis;  // --sim=CHASSIS
    bool trace = false;
    std::string target;   // --trace=TARGET
    std::string afterSim; // the word after a plain --sim
    bool stationGiven = false;
    std::string stationFile;  // --station FILE
};

// "--sim=CHASSIS" or "--sim": true for NAME in either form, with the value
// after '=' in *value.
bool Takes(const std::string& word, const char* name, std::string* value) {
    const size_t length = std::strlen(name);
    if (word.compare(0, length, name) != 0) return false;
    if (word.size() == length) {
        value->clear();
        return true;
    }
    if (word[length] != '=') return false;
    *value = word.substr(length + 1);
    return true;
}

// Takes the options of slu itself out of the words, so that what is left
// is a command and its arguments. --sim and --trace take a value only
// after '=': the word after them is the command. A usage error is thrown
// for a --module without its N.
std::vector<std::string> TakeOptions(int argc, char** argv, Session& session, Options* options) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::string value;
        if (word == "--") {
            for (; i < argc; ++i) rest.push_back(argv[i]);
            break;
        }
        if (word == "--json") {
            session.json = true;
        } else if (Takes(word, "--sim", &value)) {
            options->sim = true;
            options->chassis = value;
            if (word == "--sim" && i + 1 < argc) options->afterSim = argv[i + 1];
        } else if (Takes(word, "--trace", &value)) {
            options->trace = true;
            options->target = value;
        } else if (Takes(word, "--station", &value)) {
            if (word.find('=') == std::string::npos) {
                if (i + 1 >= argc) throw UsageError("--station", "--station needs FILE, a station file (TOML)");
                value = argv[++i];
            }
            options->stationGiven = true;
            options->stationFile = value;
        } else if (word == "--local" || word == "--no-server") {
            options->local = true;
        } else if (Takes(word, "--server", &value) || Takes(word, "--ca", &value) ||
                   Takes(word, "--token-file", &value)) {
            const std::string name = word.substr(0, word.find('='));
            if (word.find('=') == std::string::npos) {
                if (i + 1 >= argc) throw UsageError(name, name + " needs a value (--server unix:PATH or HOST:PORT)");
                value = argv[++i];
            }
            if (name == "--server") {
                if (value.empty()) throw UsageError(name, "--server needs an address: unix:PATH or HOST:PORT");
                options->server = true;
                options->station.address = value;
            } else if (name == "--ca") {
                options->station.caFile = value;
            } else {
                options->station.tokenFile = value;
            }
        } else if (Takes(word, "--module", &value)) {
            if (word.find('=') == std::string::npos) {
                if (i + 1 >= argc) {
                    throw UsageError("--module", "--module needs N, the unit behind module QUSB-N (--module 1)");
                }
                value = argv[++i];
            }
            session.module = IntIn("--module", value, 0, 9999, "a module is a number 0..9999, the N of QUSB-N");
        } else {
            rest.push_back(word);
        }
    }
    return rest;
}

// Chooses the backend and the trace the options ask for; false after a
// usage error, reported.
bool Setup(Session& session, const Options& options) {
    // The station first: --sim=station simulates its chassis.
    if (options.stationGiven && SLUSetStation(options.stationFile.c_str()) != SLU_OK) {
        char detail[1024];
        SLUGetLastErrorDetail(detail, sizeof detail);
        session.Usage(UsageError("--station", detail));
        return false;
    }
    if (options.sim) {
        const std::string& chassis = options.chassis;
        std::string backendString =
            chassis.empty() ? "sim" : (chassis.rfind("sim", 0) == 0 ? chassis : "sim:" + chassis);
        if (SLUSetBackend(backendString.c_str()) != SLU_OK) {
            // The library says what does not parse, and where.
            session.Usage(UsageError("--sim", Refusal("--sim", chassis, BackendFirstLine())));
            return false;
        }
    }
    if (!options.trace) return true;
    const std::string to = options.target.empty() ? "stderr" : options.target;
    if (SLUSetTrace(to.c_str()) != SLU_OK) {
        session.Usage(UsageError("--trace", Refusal("--trace", to, "the file cannot be opened for append")));
        return false;
    }
    return true;
}

const char* Environment(const char* name) { return std::getenv(name); }

// Whether the calls go to slud, and to which: --server ADDRESS, else
// SLU_SERVER (set but empty: the library), else SLUD_ADDRESS, else slud's
// default socket when
// a slud listens there and neither --sim nor SLU_BACKEND chose the
// library's backend. --local (--no-server) and the demo always use the
// library. False after a usage error or a failure, reported.
bool ChooseServer(Session& session, Options* options, const std::string& command) {
    if (options->server && (options->sim || options->local)) {
        session.Usage(UsageError("--server", std::string("--server and ") + (options->sim ? "--sim" : "--local") +
                                                 " exclude each other: slud chooses its own backend"));
        return false;
    }
    ServerOptions& station = options->station;
    if (!options->server) {
        if (options->local || options->sim || command == "demo") return true;
        const char* named = Environment("SLU_SERVER");
        // slud's own clients' variable, after the tool's.
        const char* slud = Environment("SLUD_ADDRESS");
        if (named == nullptr && slud != nullptr && slud[0] != '\0') named = slud;
        if (named != nullptr) {
            if (named[0] == '\0') return true;
            station.address = named;
        } else {
            const char* backend = Environment("SLU_BACKEND");
            if (backend != nullptr && backend[0] != '\0') return true;
            station.address = DefaultServerSocket();
            if (!ServerSupported() || !SocketAnswers(station.address)) return true;
        }
    }
    if (!ServerSupported()) {
        session.Usage(UsageError("--server", "this build of slu drives the library only: it has no client of slud"));
        return false;
    }
    if (station.caFile.empty() && Environment("SLU_SERVER_CA") != nullptr) station.caFile = Environment("SLU_SERVER_CA");
    if (station.tokenFile.empty() && Environment("SLU_TOKEN_FILE") != nullptr)
        station.tokenFile = Environment("SLU_TOKEN_FILE");
    station.client = "slu";
    std::string error = UseServer(station);
    if (!error.empty()) {
        session.Fail("slu: " + error);
        return false;
    }
    return true;
}

// The help shows an option whose value follows '=' as it is typed:
// --sim[=CHASSIS].
class Formatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string& text = option->get_option_text();
        if (!text.empty() && text[0] == '[') return text;
        return CLI::Formatter::make_option_opts(option);
    }
};

}  // namespace
}  // namespace slutool

int main(int argc, char** argv) {
    using namespace slutool;
    Session session(std::cout, std::cerr);
    // Known before anything else, so that a usage error is written as JSON too.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--json") == 0) session.json = true;
    }
    Options options;
    std::vector<std::string> words;
    try {
        words = TakeOptions(argc, argv, session, &options);
    } catch (const UsageError& error) {
        session.Usage(error);
        return kUsage;
    }

    CLI::App app{"slu: look at and drive a switch/load unit through libslu", "slu"};
    app.formatter(std::make_shared<Formatter>());
    // Options may stand before or after the command.
    app.fallthrough();
    // On Windows CLI11 would take "/path/to/file" for a /option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", VersionText(), "print the versions of slu and of libslu");
    // Taken out of the words before the parse (TakeOptions); here for the help.
    app.add_flag("--sim",
                 "use the built-in simulated chassis; --sim=CHASSIS as in SLU_BACKEND=sim:CHASSIS, "
                 "e.g. --sim=R1950@2,1=R2401A,3=R4620A (plain --sim: the full chassis)")
        ->option_text("[=CHASSIS]");
    app.add_flag("--module", "the unit behind module QUSB-N (default 0)")->option_text("N");
    app.add_flag("--station",
                 "the station file (TOML) whose names, rules and chassis hold (else SLU_STATION); "
                 "--sim=station simulates its chassis")
        ->option_text("FILE");
    app.add_flag("--trace",
                 "log every USB transfer and settle wait: --trace to standard error, --trace=stdout, or "
                 "--trace=FILE (appended to)")
        ->option_text("[=stdout|FILE]");
    app.add_flag("--json", "print each result, and each error, as one JSON object");
    app.add_flag("--server", "send every command to slud at ADDRESS: unix:PATH, or HOST:PORT (TLS); also "
                             "SLU_SERVER. Without it slu uses a slud that listens on its default socket "
                             "(unix:$XDG_RUNTIME_DIR/slud.sock, else unix:/run/slud/slud.sock) unless --sim or "
                             "SLU_BACKEND chooses the library's backend")
        ->option_text("ADDRESS");
    app.add_flag("--local,--no-server", "drive the library in this process, never slud (as SLU_SERVER= does)");
    app.add_flag("--ca", "TLS: the authority slud's certificate is checked against (also SLU_SERVER_CA)")
        ->option_text("FILE");
    app.add_flag("--token-file", "TLS: the bearer token slud takes, the file's first line (also SLU_TOKEN_FILE)")
        ->option_text("FILE");

    CommandSet commands(app, session, CommandSet::Root::kCommandLine);
    app.footer(kFooter);

    // A first word that is no command is refused as such, wherever the
    // command stands after it; a chassis after a plain --sim is said so.
    if (!words.empty() && !words.front().empty() && words.front()[0] != '-' && !commands.IsCommand(words.front())) {
        std::string text = commands.NotACommand(words);
        if (words.front() == options.afterSim && text.find("did you mean") == std::string::npos) {
            text += " (--sim takes a chassis only as --sim=CHASSIS)";
        }
        session.Usage(UsageError("command", text));
        return kUsage;
    }
    std::vector<const char*> args = {argv[0]};
    for (const std::string& word : words) args.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        session.Usage(commands.Refuse(e));
        return kUsage;
    }
    if (!commands.Chosen()) {
        session.Usage(commands.NotACommand({}));
        return kUsage;
    }
    if (!Setup(session, options)) return session.ExitStatus();
    if (!ChooseServer(session, &options, words.empty() ? "" : words.front())) return session.ExitStatus();
    commands.Run();
    session.Close();
    return session.ExitStatus();
}
