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

#include "line_reader.h"
#include "session.h"

namespace slutool {

// Where the parsed arguments of one command line land, as typed: each is
// checked by the command that takes it.
struct CommandArgs {
    std::string slot, bank, elements, state, channel, reg, value, dac, volts, file;
    std::vector<std::string> states, topic;
    bool verbose = false;
    bool check = false;  // run --check
    bool safe = false;   // run --safe-on-failure
    std::string name, bypass;  // set, connect, disconnect, counts
    std::vector<std::string> names;
};

// The commands on one root: the command line's own (which adds list,
// shell, run and demo) or that of a line of the shell or of a run file
// (which adds sleep).
class CommandSet {
public:
    enum class Root { kCommandLine, kLine };
    CommandSet(CLI::App& app, Session& session, Root root);
    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    // Whether the last parse chose a command.
    bool Chosen() const;
    // Whether word is one of the commands.
    bool IsCommand(const std::string& word) const;
    // The refusal of a line that names no command: its first word, and the
    // nearest command if it is a typo of one.
    std::string NotACommand(const std::vector<std::string>& words) const;
    // What a parse that failed refuses, in the tool's words: a word that is
    // no command or option, an argument too many or missing.
    UsageError Refuse(const CLI::ParseError& error) const;
    // Runs the command that the last parse chose. A UsageError of the
    // command is reported here.
    void Run();
    // What may stand after the words of a line (Completions).
    std::vector<std::string> Complete(const std::vector<std::string>& words) const;

private:
    using Handler = std::function<void()>;
    CLI::App* Add(CLI::App& parent, const char* name, const char* help, Handler handler);
    // A command that changes the unit: its help says what opening it does.
    CLI::App* AddChange(CLI::App& parent, const char* name, const char* help, Handler handler);
    void AddUnitCommands();
    void AddCardCommands();
    // load or pin: a card's banks by name, and the actions of its own.
    CLI::App* AddCardCommand(const char* name, const char* help);
    void Help();
    // The deepest command the last parse went into; null for none.
    const CLI::App* Deepest() const;
    // "load SLOT sense": a command as it is typed, with the arguments that
    // stand before it.
    std::string Path(const CLI::App* command) const;
    // The refusal of a word after all that a command takes.
    UsageError Extra(const CLI::App* command, const std::string& word) const;
    // "'slu help load sense'", or in a line "'help load sense'".
    std::string HelpHint(const CLI::App* command) const;

    CLI::App& m_app;
    Session& m_session;
    Root m_root;
    CommandArgs m_args;
    std::vector<std::pair<CLI::App*, Handler>> m_handlers;
};

// Runs one line of the shell or of a run file (comment and blanks already
// taken off); false when it failed.
bool RunLine(Session& session, const std::string& line);

// Commands one per line from standard input, on one open unit.
void Shell(Session& session);

// How slu run takes a file.
struct RunOptions {
    std::string path;
    bool verbose = false;  // echo each line before it runs
    bool check = false;    // check only: run nothing
    bool safe = false;     // a line that fails as it runs leaves the unit in its safe state
};

// The lines of a file on one open unit: all of them read and checked
// first (each command's checks, the bank lists by CheckBankElements),
// through a handle that only looks, and run only when every one passes,
// up to the first that fails.
void RunFile(Session& session, const RunOptions& options);

// ---- Unit commands (unit_commands.cpp)
void ListModules(Session& s);
void Info(Session& s);
void Scan(Session& s);
void Configuration(Session& s, const CommandArgs& a);
void Output(Session& s, const CommandArgs& a, bool openDrain);
void Dac(Session& s, const CommandArgs& a);
void PeekRegister(Session& s, const CommandArgs& a);
void PokeRegister(Session& s, const CommandArgs& a);
// sleep MS: a pause between lines of the shell or of a run file.
constexpr int kLongestPauseMs = 3600 * 1000;
void Pause(Session& s, const CommandArgs& a);
// reset: the unit brought up anew, every card initialised.
void Reset(Session& s);

// ---- The chassis at a glance (show_commands.cpp)
// show [SLOT]: every slot (or one) with its card and each bank's elements as
// marks, the unit's inputs, outputs and DACs.
void Show(Session& s, const CommandArgs& a);

// ---- Card commands (card_commands.cpp)
// The banks of a card are what the library lists (GetSlotBanks), by its
// names; load and pin take any of them, and add actions of their own.
// BankSet takes `load SLOT off` too; actions are the command's own words,
// which a bank name that is none may have been meant for.
void BankSet(Session& s, const CommandArgs& a, const std::string& command, const std::vector<std::string>& actions);
void BankList(Session& s, const CommandArgs& a);
void LoadSense(Session& s, const CommandArgs& a);
void PinOpenAll(Session& s, const CommandArgs& a);
void PinDac1Dac2Gnd(Session& s, const CommandArgs& a);
void CardShow(Session& s, const CommandArgs& a);
// Leaves a controlled unit in its safe state: every element of every bank of
// every card off or open in one SetBankElements call, then every relay of
// each pin matrix card open by its own way, PinCardOpenAllRelay (the DAC1,
// DAC2 and GND relays too). The outputs and the DACs keep what they drive.
void SafeState(Session& s);

// What the library says of the card in a slot.
struct CardView {
    int slot = 0;
    SLUCardCapabilities caps{};
    bool usable = true;       // false when its card could not be read at the scan
    bool answered = false;    // the unit answered a read of the slot
    int cardId = 0;
    std::string description;  // GetSlotCardInfo's text
    std::vector<SLUBankInfo> banks;
};
CardView ViewCard(Session& s, SLUUnit* unit, int slot);

// How a bank's elements are typed and shown: numbers 1..elements, or, for
// the load switches of a card whose switch functions take the channel code
// CH*10+LOAD (SLUCardCapabilities), CH.LOAD, element (CH-1)*loads+LOAD.
class BankForm {
public:
    BankForm(const CardView& card, const SLUBankInfo& bank);
    const SLUBankInfo& Bank() const { return m_bank; }
    // "closed" or "open" for relays, else "on" or "off".
    std::string StateWord(bool set) const;
    // The element as typed: "3", "2.4".
    std::string Item(int element) const;
    // Distinct elements, lowest first, as a list is typed: "1 2 5-8",
    // "1.1-3.4 5.2".
    std::string Items(std::vector<int> elements) const;
    std::string JsonItems(const std::vector<int>& elements) const;
    // The elements a list names, in its order, checked by the library
    // (CheckBankElements, through unit, which may be a handle that only
    // looks) as bank `bank` of the slot; a UsageError names the first item
    // the bank does not take, in the library's sentence where it is one of
    // numbers out of the bank's range.
    std::vector<int> Parse(const std::string& text, SLUUnit* unit, int bank) const;
    // The channel codes of the C API's switch functions, on a CH.LOAD bank.
    bool ChannelLoad() const { return m_loads > 0; }
    int ChannelCode(int element) const;
    // What the bank takes, for a refusal.
    std::string Takes() const;

private:
    std::string RangeTakes() const;
    bool ParseLoad(const std::string& text, int* channel, int* load) const;

    SLUBankInfo m_bank;
    int m_slot;
    int m_channels = 0;
    int m_loads = 0;  // loads per channel on a CH.LOAD bank, else 0
};

// The last register a bank's elements reach: element n is bit
// n - 1 + bitOffset of the registers from firstRegister on.
inline int LastRegister(int firstRegister, int elements, int bitOffset) {
    return firstRegister + (elements - 1 + bitOffset) / 8;
}

// The elements of a bank that are on or closed, as the library last set
// them (GetBankElements), in *set; a controlling handle's. A failure is
// reported, and false.
bool ReadBack(Session& s, SLUUnit* unit, int slot, int bank, int elements, std::vector<int>* set);

// The items with a space between them; none when there are none.
std::string Joined(const std::vector<std::string>& items, const char* none);
// A JSON array of the items: numbers where they are plain numbers, else the
// text ("2.4").
std::string JsonItems(const std::vector<std::string>& items);

// The read-backs of a slot's card as lines under indent, or as one JSON
// value in *json; on an attached unit, only what the card itself answers.
void ShowReadBacks(Session& s, SLUUnit* unit, const CardView& card, const char* indent, std::string* json);

// ---- The station file's names (station_commands.cpp)
// set NAME STATE [--check] [--bypass RULES]: every element of a name of the
// station file, in one call, after its rules; --check only asks.
void SetName(Session& s, const CommandArgs& a);
// connect ROUTE, disconnect ROUTE.
void Route(Session& s, const CommandArgs& a, bool connect);
// counts [NAME...]: the cycles of the names' elements, or of every element
// that has switched.
void Counts(Session& s, const CommandArgs& a);

// ---- The simulated hardware and the tour (sim_commands.cpp)
void ShowHardware(Session& s);
void Demo(Session& s);

// ---- The change stream (watch_command.cpp)
// watch [--count N]: slud's events of the unit, one line or JSON line each.
void Watch(Session& s, const CommandArgs& a);

}  // namespace slutool
