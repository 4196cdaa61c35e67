// The commands of the slu tool, shared by the command line, the shell and run
// files. Commands that only look open the unit with AttachSLU and write
// nothing; commands that change something open it with InitSLU.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "session.h"

namespace slutool {

// Where the parsed arguments of one command line land, as typed: each is
// checked by the command that takes it.
struct CommandArgs {
    std::string slot, channel, state, reg, value, bus, relay, dac, volts, file;
    std::vector<std::string> states, topic;
    bool verbose = false;
};

// The commands on one root: the command line's own (which adds shell, run
// and demo) or that of a line of the shell or of a run file.
class CommandSet {
public:
    enum class Root { kCommandLine, kLine };
    CommandSet(CLI::App& app, Session& session, Root root);
    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    // Whether the last parse chose a command.
    bool Chosen() const;
    // The refusal of a line that names no command: its first word.
    std::string NotACommand(const std::vector<std::string>& words) const;
    // The text of a parse error, in the command's own terms where CLI11's
    // would not say which word it wanted ("A subcommand is required").
    std::string Explain(const CLI::ParseError& error) const;
    // Runs the command that the last parse chose. A UsageError of the
    // command is reported here.
    void Run();

private:
    using Handler = std::function<void()>;
    CLI::App* Add(CLI::App& parent, const char* name, const char* help, Handler handler);
    // A command that changes the unit: its help says what opening it does.
    CLI::App* AddChange(CLI::App& parent, const char* name, const char* help, Handler handler);
    void AddUnitCommands();
    void AddCardCommands();
    void Help();

    CLI::App& m_app;
    Session& m_session;
    Root m_root;
    CommandArgs m_args;
    std::vector<std::pair<CLI::App*, Handler>> m_handlers;
};

// The longest line, without its end, that the shell and run files take: a
// longer one is an error of its own (exit status 1) that stops them, and no
// more of it is read than this and a byte.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Runs one line of the shell or of a run file (comment and blanks already
// taken off); false when it failed.
bool RunLine(Session& session, const std::string& line);

// Commands one per line from standard input, on one open unit.
void Shell(Session& session);

// The lines of a file, on one open unit, up to the first that fails.
void RunFile(Session& session, const std::string& path, bool verbose);

// ---- Unit commands (unit_commands.cpp)
void ListModules(Session& s);
void Info(Session& s);
void Scan(Session& s);
void Configuration(Session& s, const CommandArgs& a);
void Output(Session& s, const CommandArgs& a, bool openDrain);
void Dac(Session& s, const CommandArgs& a);
void PeekRegister(Session& s, const CommandArgs& a);
void PokeRegister(Session& s, const CommandArgs& a);

// ---- Card commands (card_commands.cpp)
void LoadSwitch(Session& s, const CommandArgs& a);
void LoadPower(Session& s, const CommandArgs& a);
void LoadSense(Session& s, const CommandArgs& a);
void LoadShow(Session& s, const CommandArgs& a);
// The pin card's relay groups that take a relay number (and a bus).
enum class RelayGroup { kAux, kUut, kRow, kInstBus };
void PinRelay(Session& s, const CommandArgs& a, RelayGroup group);
void PinOpenAll(Session& s, const CommandArgs& a);
void PinBypass(Session& s, const CommandArgs& a);
void PinDac1Dac2Gnd(Session& s, const CommandArgs& a);
void PinShow(Session& s, const CommandArgs& a);

// What the library says of the card in a slot.
struct CardView {
    int slot = 0;
    SLUCardCapabilities caps{};
    bool usable = true;       // false when its card could not be read at the scan
    bool answered = false;    // the unit answered a read of the slot
    int cardId = 0;
    std::string description;  // GetSlotCardInfo's text
    std::string model;        // its model name ("R2401A"), empty without a driven card
    bool onModel = true;      // false for a slot the unit's model lacks
};
CardView ViewCard(Session& s, SLUUnit* unit, int slot);
// "the R2401A in slot 1".
std::string Named(const CardView& card);

// One group of a card's read-backs: the switches on or the relays closed
// ("3", "2.4"), under the name the simulated hardware gives the same bank.
struct ReadBack {
    std::string bank;   // "switch", "ABus1 to row"
    std::string label;  // "switches on", "abus1-row closed"
    std::string key;    // "switches_on", "row1_closed"
    std::vector<std::string> items;
};
// The library's read-backs of what it set on the card; a controlling handle's.
std::vector<ReadBack> ReadBacks(SLUUnit* unit, const CardView& card);

// The items with a space between them; none when there are none.
std::string Joined(const std::vector<std::string>& items, const char* none);
// A JSON array of the items: numbers where they are plain numbers, else the
// text ("2.4").
std::string JsonItems(const std::vector<std::string>& items);

// The read-backs of a slot's card as lines under indent, or as one JSON
// value in *json; on an attached unit, only what the card itself answers.
void ShowReadBacks(Session& s, SLUUnit* unit, const CardView& card, const char* indent, std::string* json);

// ---- The simulated hardware and the tour (sim_commands.cpp)
void ShowHardware(Session& s);
void Demo(Session& s);

}  // namespace slutool
