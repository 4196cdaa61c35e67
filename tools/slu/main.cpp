// slu: the switch/load unit from the command line, through libslu's C API.
#include <cstring>
#include <iostream>
#include <string>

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
    "Backends: --sim uses the built-in simulated chassis; otherwise SLU_BACKEND\n"
    "chooses (sim, sim:CHASSIS, quickusb, quickusb:PATH), and without it the\n"
    "vendor's QuickUSB library drives real hardware. SLU_TRACE=stderr|stdout|FILE,\n"
    "or --trace[=stdout|FILE], logs every transfer and wait.\n"
    "\n"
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

// Chooses the backend and the trace the options ask for; false after a
// usage error, reported.
bool Setup(Session& session, bool sim, const std::string& chassis, bool trace, const std::string& target) {
    if (sim) {
        std::string backendString =
            chassis.empty() ? "sim" : (chassis.rfind("sim", 0) == 0 ? chassis : "sim:" + chassis);
        if (SLUSetBackend(backendString.c_str()) != SLU_OK) {
            // The library says what does not parse, and where.
            session.Usage(UsageError("--sim", Refusal("--sim", chassis, BackendFirstLine())));
            return false;
        }
    }
    if (!trace) return true;
    const std::string to = target.empty() ? "stderr" : target;
    if (SLUSetTrace(to.c_str()) != SLU_OK) {
        session.Usage(UsageError("--trace", Refusal("--trace", to, "the file cannot be opened for append")));
        return false;
    }
    return true;
}

}  // namespace
}  // namespace slutool

int main(int argc, char** argv) {
    using namespace slutool;
    Session session(std::cout, std::cerr);
    // Known before the parse, so that a usage error is written as JSON too.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) session.json = true;
    }
    CLI::App app{"slu: look at and drive a switch/load unit through libslu", "slu"};
    // Options may stand before or after the command.
    app.fallthrough();
    // On Windows CLI11 would take "/path/to/file" for a /option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", VersionText(), "print the versions of slu and of libslu");

    std::string chassis, traceTarget;
    app.add_option("--sim", chassis,
                   "use the built-in simulated chassis; CHASSIS as in SLU_BACKEND=sim:CHASSIS, "
                   "e.g. --sim=R1950@2,1=R2401A,3=R4620A (default: the full chassis)")
        ->expected(0, 1);
    app.add_option("--module", session.module, "the unit behind module QUSB-N (default 0)");
    app.add_option("--trace", traceTarget,
                   "log every USB transfer and settle wait: --trace to standard error, --trace=stdout, or "
                   "--trace=FILE (appended to)")
        ->expected(0, 1);
    app.add_flag("--json", session.json, "print each result, and each error, as one JSON object");

    CommandSet commands(app, session, CommandSet::Root::kCommandLine);
    app.footer(kFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        session.Usage(commands.Chosen() ? std::string(e.what()) : commands.NotACommand(app.remaining()));
        return kUsage;
    } catch (const CLI::ParseError& e) {
        session.Usage(std::string(e.what()));
        return kUsage;
    }
    if (!commands.Chosen()) {
        std::string text = commands.NotACommand({});
        if (!chassis.empty()) text += " (--sim took \"" + chassis + "\" for its CHASSIS)";
        session.Usage(text);
        return kUsage;
    }
    if (!Setup(session, app.count("--sim") > 0, chassis, app.count("--trace") > 0, traceTarget)) {
        return session.ExitStatus();
    }
    commands.Run();
    session.Close();
    return session.ExitStatus();
}
