// The commands that work on one open unit, shared by the command line, the
// shell and run files.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "session.h"

namespace slutool {

// Where the parsed arguments of one command line land.
struct CommandArgs {
    long long slot = 0;
    long long channel = 0;
    long long state = 0;
    long long reg = 0;
    long long value = 0;
    long long bus = 0;
    long long relay = 0;
    long long dac = 0;
    double volts = 0;
    bool hasValue = false;
    std::vector<long long> states;
};

// Registers info, scan, load, pin, dio, od, dac, peek, poke and hw.
void AddUnitCommands(CLI::App& app, Session& session, CommandArgs& args);

// Runs one line of a shell or run file; false when a call failed.
bool RunLine(Session& session, const std::string& line);

// What the slot's card has; zeros (kind none) where the library says nothing.
SLUCardCapabilities Capabilities(SLUUnit* unit, int slot);

// What the slot's card answers to: "load", "pin" or "-".
std::string SlotKind(SLUUnit* unit, int slot);

// The library's read-backs of a slot's card, each line indented.
void ShowCard(Session& session, SLUUnit* unit, int slot, const char* indent);

// FindUSBList, printed.
void ListModules(Session& session);

// The guided tour on the simulated chassis; the exit status.
int Demo(Session& session);

// The hardware view beside the library's read-backs (simulator only).
void ShowHardware(Session& session);

}  // namespace slutool
