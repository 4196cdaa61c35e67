// slu: the switch/load unit from the command line, through libslu's C API.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "session.h"

namespace slutool {
namespace {

const char kFooter[] =
    "Opening a unit initialises every card: loads and power switches off, relays open.\n"
    "Each slu command line opens the unit anew, so commands that must build on each\n"
    "other belong in 'slu shell' or 'slu run FILE', which run one command per line on\n"
    "one open unit.\n"
    "\n"
    "Backends: --sim uses the built-in simulated chassis; otherwise SLU_BACKEND chooses\n"
    "(sim, sim:CHASSIS, quickusb, quickusb:PATH), and without it the vendor's QuickUSB\n"
    "library drives real hardware. SLU_TRACE=stderr|FILE logs every transfer.";

std::string BackendInfo() {
    char text[1024] = {};
    SLUGetBackendInfo(text, sizeof text);
    return text;
}

}  // namespace

void ListModules(Session& s) {
    char names[512] = {};
    int count = 0;
    int rc = FindUSBList(names, &count);
    if (rc != SLU_OK) {
        s.Check("FindUSBList", rc);
        s.err() << "backend: " << BackendInfo() << "\n"
                << "hint: run 'slu --sim list' to use the built-in simulated chassis\n";
        return;
    }
    std::vector<std::string> list;
    for (const char* p = names; *p != '\0' && list.size() < static_cast<size_t>(count); p += list.back().size() + 1) {
        list.emplace_back(p);
    }
    if (s.json) {
        std::vector<std::string> quoted;
        for (const std::string& name : list) quoted.push_back(JsonString(name));
        s.out() << JsonObject().AddRaw("modules", JsonArray(quoted)).str() << "\n";
        return;
    }
    s.out() << count << (count == 1 ? " module:" : " modules:") << "\n";
    for (size_t i = 0; i < list.size(); ++i) s.out() << "  " << i << "  " << list[i] << "\n";
}

namespace {

bool Blank(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

std::string Trim(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

void Shell(Session& s) {
    bool tty = isatty(STDIN_FILENO) != 0;
    std::string line;
    while (true) {
        if (tty) s.out() << "slu> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        std::string command = Trim(line);
        if (command == "quit" || command == "exit") break;
        if (Blank(command)) continue;
        RunLine(s, command);
    }
}

void Run(Session& s, const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        s.Fail("run: cannot open " + path);
        return;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (Blank(line)) continue;
        if (!RunLine(s, Trim(line))) {
            s.err() << path << ":" << number << ": stopped at this line\n";
            return;
        }
    }
}

}  // namespace
}  // namespace slutool

int main(int argc, char** argv) {
    using namespace slutool;
    Session session(std::cout, std::cerr);
    CLI::App app{"slu: drive a switch/load unit through libslu"};
    app.footer(kFooter);
    app.require_subcommand(1);
    // On Windows CLI11 would take "/path/to/file" for a /option.
    app.allow_windows_style_options(false);

    std::string sim;
    bool trace = false;
    app.add_option("--sim", sim,
                   "use the built-in simulated chassis; CHASSIS as in SLU_BACKEND=sim:CHASSIS, "
                   "e.g. --sim=R1950@2,1=R2401A,3=R4620A (default: the full chassis)")
        ->expected(0, 1);
    app.add_option("--module", session.module, "open the unit behind module QUSB-N (default 0)");
    app.add_flag("--trace", trace, "log every USB transfer and settle wait to stderr");
    app.add_flag("--json", session.json, "print each result as one JSON object");

    bool setupFailed = false;
    app.parse_complete_callback([&] {
        if (app.count("--sim") > 0) {
            std::string spec = sim.empty() ? "sim" : (sim.rfind("sim", 0) == 0 ? sim : "sim:" + sim);
            int rc = SLUSetBackend(spec.c_str());
            if (rc != SLU_OK) {
                session.Check("SLUSetBackend", rc);
                std::cerr << BackendInfo() << "\n";
                setupFailed = true;
                throw CLI::RuntimeError(2);
            }
        }
        if (trace && !session.Check("SLUSetTrace", SLUSetTrace("stderr"))) {
            setupFailed = true;
            throw CLI::RuntimeError(2);
        }
    });

    app.add_subcommand("list", "list the attached USB modules")->callback([&] { ListModules(session); });
    CommandArgs args;
    AddUnitCommands(app, session, args);
    app.add_subcommand("shell", "read commands from standard input, one per line, on one open unit")
        ->callback([&] { Shell(session); });
    std::string file;
    auto* run = app.add_subcommand("run", "run the commands of FILE, one per line, on one open unit");
    run->add_option("file", file)->required();
    run->callback([&] { Run(session, file); });
    app.add_subcommand("demo", "a short guided tour on the simulated chassis")->callback([&] { Demo(session); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (setupFailed) return 2;
        // Help is a success; every usage error exits with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    session.Close();
    return session.Failed() ? 1 : 0;
}
