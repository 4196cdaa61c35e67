// The tool's commands, their arguments and their help; the shell and run
// files, which run them one per line on one open unit.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "commands.h"

namespace slutool {
namespace {

// AddChange prints this footer as it stands and AddCardCommand puts it after kBankFooter. dio, od
// and dac put "With VALUE: " or "With VOLTS: " before it, since they change the unit just when
// that argument is given.
const char kChangeFooter[] =
    "This command changes the unit, so slu opens it with InitSLU, which first\n"
    "initialises every card: loads and power switches off, relays open. In\n"
    "'slu shell' and 'slu run FILE' that happens once, for the first such command.";

// This is help text and decides nothing about which words are accepted. Complete keeps its own
// list of the state words it offers.
const char kStates[] = "1 or 0, on or off, close or open";

const char kBankFooter[] =
    "BANK is a bank of the slot's card, by the library's name: 'slu banks SLOT' lists\n"
    "them (switch, power, aux, abus1-row, ...). ELEMENTS is one element, or a list of\n"
    "elements and ranges A-B with commas between (1,2,5-8): the list goes out in one\n"
    "call with one settle wait, and slu reports the register writes it made. On a\n"
    "dual-load card's switch bank an element is CH.LOAD (2.4) or the code CH*10+LOAD\n"
    "(24), and a range A.X-B.Y is loads X..Y of each channel A..B (2.1-2.4, 1.1-24.4).\n"
    "'load SLOT off' switches every element of every bank of a load card off, in one\n"
    "call with one settle wait.";

// The help of shell and run and the tool's footer (main.cpp) state the limit.
static_assert(kMaxLineBytes == 64 * 1024, "the help says 64 KiB");

// A carriage return counts as a blank, so a line ending in CR LF gives the same command as one
// ending in LF. For "  info \r" first is 2 and last is 5, and substr(2, 4) gives "info". A line of
// blanks has no first character, which is tested before the subtraction is used.
std::string Trim(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// A line without its comment (from # to the end) and its outer blanks.
std::string Command(const std::string& line) { return Trim(line.substr(0, line.find('#'))); }

// Both figures come from kMaxLineBytes, here 65536 bytes and 64 KiB, so this message follows a
// change of the limit by itself while the help texts do not.
std::string TooLong() {
    return "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes (" +
           std::to_string(kMaxLineBytes / 1024) + " KiB), the longest line slu takes";
}

// Zero means that no error number was recorded. The system's text for 0 would read as success, so
// it gets words of its own.
std::string ErrorText(int error) {
    return error == 0 ? std::string("a read error") : std::error_code(error, std::generic_category()).message();
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string Upper(const std::string& text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The commands under a command (or the root), by name.
std::vector<std::string> Names(const CLI::App* parent) {
    // With a filter, get_subcommands goes through the commands that were defined. Without one it
    // returns those the last parse selected, which is what Chosen, Deepest and Run rely on. The
    // names come in the order in which the commands were added.
    std::vector<std::string> names;
    for (const CLI::App* sub : parent->get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

// Looks one level down and matches the whole name, case included. Callers walk deeper by calling
// it again on the result, and must handle nullptr for an unknown word.
const CLI::App* Find(const CLI::App* parent, const std::string& name) {
    for (const CLI::App* sub : parent->get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

// The positional arguments of a command, in order.
std::vector<const CLI::Option*> Positionals(const CLI::App* command) {
    return command->get_options([](const CLI::Option* option) { return option->get_positional(); });
}

// "SLOT [BANK] [ELEMENTS] [STATE]": what a command takes.
std::string Takes(const CLI::App* command) {
    std::string out;
    for (const CLI::Option* option : Positionals(command)) {
        std::string name = Upper(option->get_name());
        // An argument that takes a list gets dots, so the one of help reads [COMMAND...].
        if (option->get_expected_max() > 1) name += "...";
        out += (out.empty() ? "" : " ") + (option->get_required() ? name : "[" + name + "]");
    }
    return out;
}

// The long options of a command and of those above it: "--verbose".
std::vector<std::string> LongOptions(const CLI::App* command) {
    // Options of the parents are gathered too, because a misspelt one may have been meant for the
    // tool as a whole. Short forms such as -v are left out, so they are not suggested.
    std::vector<std::string> names;
    for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
        for (const CLI::Option* option : at->get_options()) {
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        }
    }
    return names;
}

}  // namespace

// Builds the command tree in app. The options write into m_args and the handlers capture this, so
// the object has to stay in place, and alive, for as long as app is parsed or run. All commands
// share the one m_args: value, for instance, serves poke, dio, od, sleep and watch. That works
// because one parse selects one command, and RunLine builds a new set for each line.
CommandSet::CommandSet(CLI::App& app, Session& session, Root root) : m_app(app), m_session(session), m_root(root) {
    // One command a line; none, or a word that is none, is refused in the
    // tool's own words (NotACommand).
    app.require_subcommand(0, 1);
    // The commands are listed as such, each inheriting the group's name.
    app.group("Commands");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    // topic is a list, so "help pin show" arrives as the two words pin and show, which Help then
    // follows down the tree.
    Add(app, "help", "the help of slu, or of COMMAND (help load, help pin show)", [this] { Help(); })
        ->add_option("command", m_args.topic, "a command, and a command of it");
    if (root == Root::kCommandLine) {
        Add(app, "list", "list the attached USB modules", [this] { ListModules(m_session); });
    }
    AddUnitCommands();
    AddCardCommands();
    // The set for lines ends here. shell, run, demo and watch are therefore unknown words in a
    // shell or run file, so neither can start another from within.
    if (root == Root::kLine) {
        // The range stands in the help text alone. No validator is attached to the option, so
        // Pause receives whatever the parse stored.
        Add(app, "sleep", "wait MS milliseconds before the next line", [this] { Pause(m_session, m_args); })
            ->add_option("ms", m_args.value, "milliseconds, 0..3600000 (an hour)")
            ->required();
        return;
    }
    std::string shellHelp =
        "read commands from standard input, one per line of at most 64 KiB, on one open unit ('help' lists "
        "them, # starts a comment, quit ends)";
    shellHelp += "; sleep MS waits between lines";
    if (LineEditing()) {
        shellHelp += "; on a terminal with line editing and history (libedit), Tab completing commands and bank names";
    }
    // The pointer from c_str has to last just until Add returns, since the parser keeps its own
    // copy of the text.
    Add(app, "shell", shellHelp.c_str(), [this] { Shell(m_session); });
    CLI::App* run = Add(app, "run",
                        "run the commands of FILE, one per line of at most 64 KiB, on one open unit: every line is "
                        "checked first, and the file runs only when all pass, up to the first line that fails",
                        [this] {
                            // The copy is made when the handler runs, because m_args is filled by
                            // the parse, long after this lambda is created.
                            RunOptions options;
                            options.path = m_args.file;
                            options.verbose = m_args.verbose;
                            options.check = m_args.check;
                            options.safe = m_args.safe;
                            RunFile(m_session, options);
                        });
    run->add_option("file", m_args.file, "the file of commands")->required();
    run->add_flag("-v,--verbose", m_args.verbose, "echo each line before running it");
    run->add_flag("--check", m_args.check,
                  "check every line against the unit, through a handle that only looks (AttachSLU), and run none");
    run->add_flag("--safe-on-failure", m_args.safe,
                  "when a line fails as it runs, leave the unit in its safe state: every element of every bank of "
                  "every card off or open (one SetBankElements call), then each pin matrix card's relays open "
                  "(PinCardOpenAllRelay, the DAC1, DAC2 and GND relays too); the outputs and DACs stay");
    run->footer(
        "A file of commands: one command per line as in 'slu shell', # starts a comment. Before the first line\n"
        "runs, every line is read and checked against the unit through a handle that only looks: the values\n"
        "and slots of each command, each bank list by the library's CheckBankElements. A line that is refused\n"
        "is named with its reason, every one of them, and nothing runs. Then the lines run in order on one\n"
        "open unit, up to the first that fails (a call the library or the unit refuses as it runs). Besides\n"
        "the commands of the shell, 'sleep MS' waits between lines, 'reset' brings the unit up anew and\n"
        "'load SLOT off' switches a load card off whole.");
    Add(app, "demo", "a guided tour of the simulated chassis that --sim or SLU_BACKEND gives", [this] { Demo(m_session); });
    CLI::App* watch = Add(app, "watch",
                          "follow the unit through slud: its digital input, fixture ID and status, and every change "
                          "made through slud (who changed what), one line each (--json: JSON lines) until interrupted",
                          [this] { Watch(m_session, m_args); });
    watch->add_option("--count", m_args.value, "stop after N events, the first (the inputs as they are) included");
}

// Creates the command and ties its handler to it by address; Run later looks up the command the
// parse chose in m_handlers. The App belongs to its parent, so the pointer holds while the tree
// exists.
CLI::App* CommandSet::Add(CLI::App& parent, const char* name, const char* help, Handler handler) {
    CLI::App* command = parent.add_subcommand(name, help);
    // A subcommand inherits its parent's footer when it is created. Without this reset, "load SLOT
    // show" would end with the long bank footer of load.
    command->footer("");
    m_handlers.emplace_back(command, std::move(handler));
    return command;
}

// The star in the help text marks a command that changes the unit. The footer has to be set after
// Add, which clears it.
CLI::App* CommandSet::AddChange(CLI::App& parent, const char* name, const char* help, Handler handler) {
    CLI::App* command = Add(parent, name, (std::string("* ") + help).c_str(), std::move(handler));
    command->footer(kChangeFooter);
    return command;
}

// a and s are references, so the lambdas kept in m_handlers refer to m_args and the session
// themselves and go on working after this function returns. An ordinary local captured the same
// way would dangle.
void CommandSet::AddUnitCommands() {
    CommandArgs& a = m_args;
    Session& s = m_session;
    Add(m_app, "info", "model, slots, DACs, status and what it means, fixture ID, digital input, what the library set",
        [&s] { Info(s); });
    Add(m_app, "show",
        "the whole chassis at a glance: every slot, its card, each bank's elements as marks, the unit's I/O and "
        "DACs; with SLOT, one card",
        [&] { Show(s, a); })
        ->add_option("slot", a.slot, "a card slot of the unit");
    Add(m_app, "scan", "every slot of the unit: kind, card ID, description (--json: capabilities and banks too)",
        [&s] { Scan(s); });
    Add(m_app, "cfg", "read the configuration register (register 1) of the card in SLOT",
        [&] { Configuration(s, a); })
        ->add_option("slot", a.slot, "a card slot of the unit")
        ->required();
    CLI::App* peek = Add(m_app, "peek", "read register REG of SLOT (slot 0 is the unit itself)",
                         [&] { PeekRegister(s, a); });
    peek->add_option("slot", a.slot, "a slot of the unit, 0 for the unit itself")->required();
    peek->add_option("register", a.reg, "register 0..255")->required();
    CLI::App* poke = AddChange(m_app, "poke", "write VALUE to register REG of SLOT", [&] { PokeRegister(s, a); });
    poke->add_option("slot", a.slot, "a slot of the unit, 0 for the unit itself")->required();
    poke->add_option("register", a.reg, "register 0..255")->required();
    poke->add_option("value", a.value, "byte 0..255 (decimal or 0x..)")->required();

    // Added with Add and not AddChange, because without VALUE it just shows the input; the star
    // and the footer are worded for the VALUE form. The last argument of Output tells the two
    // commands apart: false here, true for od.
    CLI::App* dio = Add(m_app, "dio",
                        "show the digital input; * with VALUE, set the digital output (changes the unit)",
                        [&] { Output(s, a, false); });
    dio->add_option("value", a.value, "byte 0..255 (decimal or 0x..)");
    dio->footer(std::string("With VALUE: ") + kChangeFooter);
    CLI::App* od = Add(m_app, "od", "show the open-drain output; * with VALUE, set it (changes the unit)",
                       [&] { Output(s, a, true); });
    od->add_option("value", a.value, "byte 0..255 (decimal or 0x..)");
    od->footer(std::string("With VALUE: ") + kChangeFooter);
    CLI::App* dac = Add(m_app, "dac", "show DAC N of the unit; * with VOLTS (-16..16), set it (changes the unit)",
                        [&] { Dac(s, a); });
    dac->add_option("dac", a.dac, "a DAC of the unit ('slu info' lists them)")->required();
    dac->add_option("volts", a.volts, "volts -16..16");
    dac->footer(std::string("With VOLTS: ") + kChangeFooter);
    AddChange(m_app, "reset",
              "bring the unit up anew (ResetSLU): every card initialised, loads and power switches off, relays "
              "open, DACs at 0 V",
              [&s] { Reset(s); });

    Add(m_app, "hw", "the simulated hardware's banks beside the library's read-backs (--sim)",
        [&s] { ShowHardware(s); });

    // The station file's names (--station FILE or SLU_STATION).
    CLI::App* set = AddChange(m_app, "set", "set a name of the station file (an element, group or route): "
                                            "set VBAT_LOAD on; --check only asks whether its rules allow it",
                              [&] { SetName(s, a); });
    set->add_option("name", a.name, "a name of the station file")->required();
    set->add_option("state", a.state, std::string("the state: ") + kStates)->required();
    set->add_flag("--check", a.check, "only check: report whether the station's rules allow it, send nothing");
    set->add_option("--bypass", a.bypass, "lift the station rules named (RULE or RULE1,RULE2) for this command");
    // connect and disconnect share Route and the name argument; the flag is true to close the
    // elements and false to open them.
    AddChange(m_app, "connect", "close every element of a route of the station file", [&] { Route(s, a, true); })
        ->add_option("route", a.name, "a route of the station file")
        ->required();
    AddChange(m_app, "disconnect", "open every element of a route of the station file",
              [&] { Route(s, a, false); })
        ->add_option("route", a.name, "a route of the station file")
        ->required();
    Add(m_app, "counts", "the cycles of each element (each opening after a close counts one) since the unit was opened",
        [&] { Counts(s, a); })
        ->add_option("names", a.names, "names of the station file (none: every element that has switched)");
}

// Adds a command that is both a command of its own and the parent of actions. "load 1 power 3 on"
// fills slot, bank, elements and state, while "load 1 show" fills slot and goes on into the
// action. Only the slot is required, or the actions could not be given without a bank. It bypasses
// Add because the handler needs the card pointer, which exists only once the subcommand has been
// added.
CLI::App* CommandSet::AddCardCommand(const char* name, const char* help) {
    CommandArgs& a = m_args;
    CLI::App* card = m_app.add_subcommand(name, help);
    card->footer(std::string(kBankFooter) + "\n\n" + kChangeFooter);
    card->add_option("slot", a.slot, "the card's slot")->required();
    card->add_option("bank", a.bank, "a bank of the card, by the library's name ('slu banks SLOT')");
    card->add_option("elements", a.elements,
                     "an element of the bank, or a list of elements and ranges A-B (1,2,5-8); CH.LOAD on a "
                     "dual-load card's switch bank (2.4, 2.1-2.4)");
    card->add_option("state", a.state, std::string("the state: ") + kStates);
    // A string of its own is captured by value, so the handler does not depend on the caller's
    // pointer.
    const std::string command = name;
    m_handlers.emplace_back(card, [this, card, command] {
        // The names are read when the handler runs. At the time this function adds the command its
        // actions do not exist yet: AddCardCommands adds them to the returned App.
        std::vector<std::string> actions = Names(card);
        // "off" is not a subcommand. In "load 1 off" it arrives as the bank argument, so it has to
        // be added to the list of actions by hand, here and in Complete.
        if (command == "load") actions.push_back("off");
        // With just a slot, as in "load 1", the message lists the actions after the bank form:
        // "BANK ELEMENTS STATE, sense, show, off". The exception is caught in Run, which hands it
        // to the session.
        if (m_args.bank.empty()) {
            std::string listed;
            for (const std::string& action : actions) listed += ", " + action;
            throw UsageError("", command + " needs a bank or an action: BANK ELEMENTS STATE" + listed + " (" +
                                     HelpHint(card) + ")");
        }
        BankSet(m_session, m_args, command, actions);
    });
    return card;
}

void CommandSet::AddCardCommands() {
    CommandArgs& a = m_args;
    Session& s = m_session;
    Add(m_app, "banks", "the banks of the card in SLOT as the library describes them: names, elements, registers",
        [&] { BankList(s, a); })
        ->add_option("slot", a.slot, "the card's slot")
        ->required();

    CLI::App* load = AddCardCommand("load", "* a load card: BANK ELEMENTS STATE sets switches (load 1 power 3 on); "
                                            "off switches the whole card off; route the current sense; show them");
    // The actions have no slot argument of their own. The card command before them has already
    // filled it: "load 1 sense 2" gives slot 1 and channel 2.
    AddChange(*load, "sense", "route CHANNEL to the current sense (0: none)", [&] { LoadSense(s, a); })
        ->add_option("channel", a.channel, "the channel, 0 for none, as the card takes it")
        ->required();
    Add(*load, "show", "the card's banks and current sense as the library set them", [&] { CardShow(s, a); });

    CLI::App* pin = AddCardCommand("pin", "* a pin matrix card: BANK ELEMENTS STATE closes and opens relays "
                                          "(pin 8 abus1-row 17 close); open all; show them");
    AddChange(*pin, "open-all", "open every relay of the card", [&] { PinOpenAll(s, a); });
    // The three states are counted by the command, which says so in its words.
    AddChange(*pin, "dac1dac2gnd", "set the DAC1, DAC2 and GND relays", [&] { PinDac1Dac2Gnd(s, a); })
        ->add_option("states", a.states, std::string("three states, DAC1 DAC2 GND: ") + kStates);
    Add(*pin, "show", "the card's banks as the library set them (DAC1, DAC2, GND as the card reads them)",
        [&] { CardShow(s, a); });
}

// Follows the topic words down the tree, keeping two strings: path holds the words as typed, for a
// refusal, and name is the usage line. With an empty root name, "help load sense" builds "load
// SLOT sense". No topic at all leaves at on the root, whose help lists the commands.
void CommandSet::Help() {
    const CLI::App* at = &m_app;
    std::string path, name = m_app.get_name();
    for (const std::string& word : m_args.topic) {
        path += (path.empty() ? "" : " ") + word;
        const CLI::App* next = Find(at, word);
        if (next == nullptr) {
            std::string text = "not a command; ";
            // The suggestion is drawn from the level where the walk stopped, so a misspelt action
            // of load is compared with the actions of load and not with the top-level commands.
            const std::string hint = DidYouMean(word, Names(at));
            if (!hint.empty()) text += hint + " ";
            throw UsageError("command", Refusal("command", path, text + HelpHint(nullptr) + " lists them"));
        }
        // A command of a command stands after its arguments: load SLOT sense.
        if (at != &m_app) {
            for (const CLI::Option* option : Positionals(at)) {
                if (option->get_required()) name += " " + Upper(option->get_name());
            }
        }
        name += (name.empty() ? "" : " ") + word;
        at = next;
    }
    // Comes after the walk, so that the check of a run file still refuses an unknown topic but
    // prints no help.
    if (m_session.Checking()) return;
    // The formatter itself: App::help() would show the help command's own.
    m_session.out() << m_app.get_formatter()->make_help(at, name, CLI::AppFormatMode::Normal);
}

// Meaningful after a parse, as it looks at the commands the parse selected and not at those
// defined.
bool CommandSet::Chosen() const { return !m_app.get_subcommands().empty(); }

// Needs no parse, which lets RunLine test the first word before it calls the parser.
bool CommandSet::IsCommand(const std::string& word) const { return Find(&m_app, word) != nullptr; }

// Gives nullptr when the parse selected no command. Taking the front is enough, since the
// constructor allows at most one command.
const CLI::App* CommandSet::Deepest() const {
    const CLI::App* chosen = nullptr;
    for (const CLI::App* at = &m_app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        chosen = at;
    }
    return chosen;
}

// Builds the usage path from the command up to the root, without the root's name. For sense under
// load it first has "sense", puts the parent's required argument before it to get "SLOT sense",
// then ends with "load SLOT sense". A null command gives an empty path.
std::string CommandSet::Path(const CLI::App* command) const {
    std::string path;
    for (const CLI::App* at = command; at != nullptr && at != &m_app; at = at->get_parent()) {
        std::string before;
        const CLI::App* parent = at->get_parent();
        if (parent != nullptr && parent != &m_app) {
            for (const CLI::Option* option : Positionals(parent)) {
                if (option->get_required()) before += " " + Upper(option->get_name());
            }
        }
        path = at->get_name() + (path.empty() ? "" : " " + path);
        // before starts with a blank, one being put ahead of each name, and substr(1) drops it.
        if (!before.empty()) path = before.substr(1) + " " + path;
    }
    return path;
}

// Gives the words to type for help, in quotes: 'slu help load sense' on the command line, 'help
// load sense' in a shell or run file, and plain help for nullptr. Unlike Path it leaves out
// argument names, because Help reads each word as a command.
std::string CommandSet::HelpHint(const CLI::App* command) const {
    std::string words;
    for (const CLI::App* at = command; at != nullptr && at != &m_app; at = at->get_parent()) {
        words = " " + at->get_name() + words;
    }
    return std::string("'") + (m_root == Root::kCommandLine ? "slu " : "") + "help" + words + "'";
}

// An empty list means that no word was left to judge, and gets the message that a command is
// required. Otherwise the first word is the one quoted, whatever follows it.
std::string CommandSet::NotACommand(const std::vector<std::string>& words) const {
    const std::string lists = HelpHint(nullptr) + " lists them";
    if (words.empty()) return "a command is required: " + lists;
    std::string text = "not a command; ";
    const std::string hint = DidYouMean(words.front(), Names(&m_app));
    if (!hint.empty()) text += hint + " ";
    return Refusal("command", words.front(), text + lists);
}

// Turns a parser exception into the tool's own message. Words left over are an unknown option, an
// unknown command or one argument too many; a missing argument is named; the rest gets a general
// sentence. It reads the state the parse left in m_app, so it must be called before that App is
// parsed again.
UsageError CommandSet::Refuse(const CLI::ParseError& error) const {
    const CLI::App* chosen = Deepest();
    const std::string path = Path(chosen);
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The recursive form is needed because leftover words may be held by a subcommand and not
        // by the root.
        const std::vector<std::string> words = m_app.remaining(true);
        const std::string word = words.empty() ? std::string() : words.front();
        long long number = 0;
        // A negative number also starts with a dash but is an argument: a stray "-5" goes on to
        // the cases below, while "--chek" is treated as an option. A lone dash is no option
        // either.
        if (word.size() > 1 && word[0] == '-' && !ParseInt(word, &number)) {
            // The value is cut off for the suggestion, so "--chek=1" is compared as "--chek"; the
            // message still quotes the whole word.
            const std::string option = word.substr(0, word.find('='));
            std::string text = "not an option of " + (chosen != nullptr ? path : std::string("slu")) + "; ";
            const std::string hint = DidYouMean(option, LongOptions(chosen != nullptr ? chosen : &m_app));
            if (!hint.empty()) text += hint + " ";
            return UsageError("option", Refusal("option", word, text + HelpHint(chosen) + " lists them"));
        }
        if (chosen == nullptr) return UsageError("command", NotACommand(words));
        return Extra(chosen, word);
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && chosen != nullptr) {
        // Names the first required argument that got no value. For "peek 3" the slot has a count
        // of 1 and is passed over, so the message says that peek needs REGISTER. If the chosen
        // command has all of its own, the general sentence below is used.
        for (const CLI::Option* option : Positionals(chosen)) {
            if (!option->get_required() || option->count() > 0) continue;
            const std::string name = option->get_name();
            return UsageError(name, path + " needs " + Upper(name) + ", " + option->get_description() + " (" +
                                        HelpHint(chosen) + ")");
        }
    }
    // No other refusal is expected of these commands; still in the tool's words.
    return UsageError("", std::string("the arguments do not parse as ") +
                              (chosen != nullptr ? path + " takes them" : "slu takes them") + "; " +
                              HelpHint(chosen) + " says how");
}

// The wording depends on whether the command has positional arguments: info "takes no arguments",
// while cfg "takes SLOT and nothing after them".
UsageError CommandSet::Extra(const CLI::App* command, const std::string& word) const {
    const std::string path = Path(command), takes = Takes(command);
    return UsageError("argument", Refusal("argument", word,
                                          takes.empty() ? path + " takes no arguments; " + HelpHint(command) + " says more"
                                                        : path + " takes " + takes + " and nothing after them; " +
                                                              HelpHint(command) + " says more"));
}

// Runs the handler of the command chosen by a parse that succeeded. A UsageError goes to the
// session and does not reach the caller, so RunLine learns of it from the failure count.
void CommandSet::Run() {
    // The command chosen is the deepest subcommand the parse went into.
    CLI::App* at = &m_app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    // The parser hands a word that an action of load or pin does not take to
    // the card command's own arguments: it is one too many all the same.
    if (at->get_parent() != nullptr && at->get_parent() != &m_app) {
        // For "load 1 show power" the parser puts power into bank. The three are tested in the
        // order in which they fill, so the first stray word is the one named. The slot is not
        // tested, as it belongs there.
        for (const std::string* word : {&m_args.bank, &m_args.elements, &m_args.state}) {
            if (word->empty()) continue;
            m_session.Usage(Extra(at, *word));
            return;
        }
    }
    // With nothing chosen, at is still the root, which has no handler, and the loop ends without
    // running anything.
    for (auto& [command, handler] : m_handlers) {
        if (command != at) continue;
        try {
            handler();
        } catch (const UsageError& error) {
            m_session.Usage(error);
        }
        return;
    }
}

// Takes the finished words of the line and returns what may come next, not narrowed by letters
// already typed. An empty result means that there is nothing to offer. The number of words tells
// the position: after "load 1 power 3" there are four, and the states are next.
std::vector<std::string> CommandSet::Complete(const std::vector<std::string>& words) const {
    const std::vector<std::string> states = {"on", "off", "close", "open"};
    if (words.empty()) return Names(&m_app);
    const CLI::App* command = Find(&m_app, words[0]);
    if (command == nullptr) return {};
    if (words[0] == "help") {
        if (words.size() == 1) return Names(&m_app);
        const CLI::App* topic = Find(&m_app, words[1]);
        return words.size() == 2 && topic != nullptr ? Names(topic) : std::vector<std::string>();
    }
    // The card commands: a slot of their kind, then a bank of its card or an
    // action, then the bank's elements and a state.
    const bool load = words[0] == "load";
    if (!load && words[0] != "pin") return {};
    // The unit may be null. No slots or bank names are offered then, but the actions of the card
    // command still are.
    SLUUnit* unit = m_session.LookQuietly();
    if (words.size() == 1) {
        std::vector<std::string> slots;
        // Starts at 1 because slot 0 is the unit itself. The null test stands in the loop
        // condition, ahead of the use of Unit().
        for (int slot = 1; unit != nullptr && slot <= m_session.Unit().slots; ++slot) {
            SLUCardCapabilities caps{};
            caps.size = sizeof caps;
            if (GetSlotCardCapabilities(unit, slot, &caps) == SLU_OK && caps.family != SLU_FAMILY_NONE &&
                caps.kind == (load ? SLU_CARD_KIND_LOAD : SLU_CARD_KIND_PIN)) {
                slots.push_back(std::to_string(slot));
            }
        }
        return slots;
    }
    if (words.size() == 2) {
        std::vector<std::string> offered;
        long long slot = 0;
        if (unit != nullptr && ParseInt(words[1], &slot) && slot > 0 && slot <= m_session.Unit().slots) {
            int count = 0;
            // The first call passes no array and asks for the number of banks; the second fills an
            // array of that size. A failed call or a count of 0 leaves just the actions on offer.
            if (GetSlotBanks(unit, static_cast<int>(slot), nullptr, 0, &count) == SLU_OK && count > 0) {
                std::vector<SLUBankInfo> banks(static_cast<size_t>(count));
                banks[0].size = sizeof(SLUBankInfo);
                if (GetSlotBanks(unit, static_cast<int>(slot), banks.data(), count, &count) == SLU_OK) {
                    // The second call writes count again, so the loop is held to the size of the
                    // array as well.
                    for (int i = 0; i < count && i < static_cast<int>(banks.size()); ++i) offered.push_back(banks[i].name);
                }
            }
        }
        for (const std::string& action : Names(command)) offered.push_back(action);
        if (load) offered.push_back("off");
        return offered;
    }
    const CLI::App* action = Find(command, words[2]);
    if (action != nullptr) {
        // dac1dac2gnd takes three states: "pin 8 dac1dac2gnd" is three words, and states are
        // offered at 3, 4 and 5 words, one time for each. The other actions get no suggestions.
        return action->get_name() == "dac1dac2gnd" && words.size() <= 5 ? states : std::vector<std::string>();
    }
    // A bank: its elements, then the state.
    return words.size() == 4 ? states : std::vector<std::string>();
}

// Uses a temporary tree built for lines, so the commands offered are those that RunLine accepts.
// Nothing is parsed here; Complete needs just the definitions.
std::vector<std::string> Completions(Session& session, const std::vector<std::string>& words) {
    CLI::App app{"", ""};
    CommandSet commands(app, session, CommandSet::Root::kLine);
    return commands.Complete(words);
}

// Runs or checks one command, according to the session's mode, and returns true when the session's
// failure count has not grown. App and CommandSet are new for each line, so no argument of one
// line carries over into the next.
bool RunLine(Session& s, const std::string& line) {
    CLI::App app{"The commands of the shell and of run files, one per line; # starts a comment.", ""};
    // On Windows the parser would otherwise read a word such as /x as an option. It has to be set
    // before the CommandSet is built, since subcommands inherit the setting when they are created.
    app.allow_windows_style_options(false);
    CommandSet commands(app, s, CommandSet::Root::kLine);
    app.footer("Commands marked * change the unit: the first of them opens it with InitSLU, which initialises every\n"
               "card. quit or exit ends the shell.");
    int before = s.Failures();
    // A first word that is no command is refused as such, whatever follows.
    const std::string first = line.substr(0, line.find_first_of(" \t"));
    // A word that starts with a dash may be an option such as --help, and a quote may join several
    // words into one, so both are left to the parser. Line must come in without leading blanks, or
    // first would be empty and this test would be skipped.
    if (!first.empty() && first[0] != '-' && first.find_first_of("\"'") == std::string::npos &&
        !commands.IsCommand(first)) {
        s.Usage(UsageError("command", commands.NotACommand({first})));
        return false;
    }
    try {
        // The false says that the line does not start with a program name; otherwise its first
        // word would be dropped.
        app.parse(line, false);
        if (commands.Chosen()) {
            commands.Run();
        } else {
            s.Usage(commands.NotACommand(app.remaining()));
        }
    } catch (const CLI::CallForHelp&) {
        // The request for help is also a ParseError, so its catch has to stand before the general
        // one. Under check it prints nothing and the line passes.
        if (!s.Checking()) s.out() << app.help();
    } catch (const CLI::ParseError& e) {
        s.Usage(commands.Refuse(e));
    }
    return s.Failures() == before;
}

// Reads and runs lines until the input ends, quit or exit is given, or a line cannot be read. A
// command that fails does not end the shell: the result of RunLine is not used.
void Shell(Session& s) {
    ShellInput input(s);
    std::string line;
    int error = 0;
    // Blank lines and comments are counted too, so the number given to At is the line's place in
    // the input.
    for (int number = 1;; ++number) {
        LineRead read = input.Next(&line, &error);
        if (read == LineRead::kEnd) break;
        if (read != LineRead::kLine) {
            s.At("stdin", number);
            s.Fail(read == LineRead::kTooLong ? TooLong() + "; the shell stops here"
                                              : "cannot read standard input: " + ErrorText(error));
            break;
        }
        std::string command = Command(line);
        // The whole command must match, so "quit now" goes to RunLine and is refused. The two
        // words are handled here and are not in the command tree, so a run file that holds them is
        // refused as well.
        if (command == "quit" || command == "exit") break;
        if (command.empty()) continue;
        s.At("stdin", number);
        RunLine(s, command);
    }
    // Clears the position, so that a later message is not tied to the last line read.
    s.At("", 0);
}

// Works in three passes: read the whole file, check each line, then run them. Nothing is run until
// the first two have passed in full. Results go to the session; nothing is returned.
void RunFile(Session& s, const RunOptions& options) {
    const std::string& path = options.path;
    // A directory opens as a file on some systems and then reads as nothing.
    std::error_code status;
    // This overload reports through status and does not throw. For a path that does not exist it
    // gives false, and the fopen below then finds the reason.
    if (std::filesystem::is_directory(path, status)) {
        s.Fail("run: cannot read " + path + ": it is a directory, not a file of commands");
        return;
    }
    // Cleared because fopen need not set errno when it fails; a value left from an earlier call
    // would name the wrong reason. With 0, ErrorText uses its general words.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        // Saved at once, since building the message may itself change errno.
        const int error = errno;
        s.Fail("run: cannot open " + path + ": " + ErrorText(error));
        return;
    }
    // The whole file first: a line that cannot be read stops the run
    // before any line of it has run.
    std::vector<std::pair<int, std::string>> lines;
    std::string line;
    int error = 0;
    for (int number = 1;; ++number) {
        LineRead read = ReadLine(file.get(), &line, &error);
        if (read == LineRead::kEnd) break;
        if (read != LineRead::kLine) {
            s.At(path, number);
            s.Fail(read == LineRead::kTooLong ? TooLong() : "cannot read the file further: " + ErrorText(error));
            if (!s.json) s.err() << path << ":" << number << ": stopped here; no line of the file was run\n";
            s.At("", 0);
            return;
        }
        std::string command = Command(line);
        if (!command.empty()) lines.emplace_back(number, command);
    }

    // Every line checked against the unit through a handle that only looks;
    // every refusal is named. A failure to look at the unit at all ends the
    // checks: none of the rest could be checked.
    s.SetChecking(true);
    int refused = 0;
    for (const auto& [number, command] : lines) {
        s.At(path, number);
        const int failures = s.Failures(), usage = s.UsageErrors();
        // The same RunLine serves both passes. Under SetChecking(true) it parses the line and
        // calls its handler, which has to look at the session's mode.
        if (!RunLine(s, command)) ++refused;
        // Compares the growth of the two counts. A refusal that adds one to each gives 1 > 1, and
        // the checks go on; a failure that is no usage error gives 1 > 0 and ends them.
        if (s.Failures() - failures > s.UsageErrors() - usage) break;
    }
    s.SetChecking(false);
    s.At("", 0);
    // Stands before the test for --check, so a refused file is not reported as passed with that
    // option either.
    if (refused > 0) {
        if (!s.json) {
            s.err() << path << ": no line was run: " << refused << (refused == 1 ? " line" : " lines")
                    << " refused, and a file runs only when every line passes its checks\n";
        }
        return;
    }
    // A file without commands also gets here and passes with a count of 0.
    if (options.check) {
        const int count = static_cast<int>(lines.size());
        if (s.json) {
            s.out() << JsonObject().Add("file", path).Add("checked", count).AddBool("passed", true).str() << "\n";
        } else {
            s.out() << path << ": " << count << (count == 1 ? " command" : " commands")
                    << " checked, every one passes; none was run\n";
        }
        return;
    }

    // The unit can still refuse a call that passed its check, so each result is tested again and
    // the first failure ends the run.
    for (const auto& [number, command] : lines) {
        // The echo stays out of the JSON on standard output.
        if (options.verbose) (s.json ? s.err() : s.out()) << "> " << command << "\n" << std::flush;
        s.At(path, number);
        if (RunLine(s, command)) continue;
        if (!s.json) s.err() << path << ":" << number << ": stopped here; the lines after it were not run\n";
        // Reached just when a line fails as it runs; a file refused by the checks has returned
        // before. The position is cleared first, so that messages from SafeState are not tied to
        // the failed line.
        if (options.safe) {
            s.At("", 0);
            SafeState(s);
        }
        break;
    }
    s.At("", 0);
}

}  // namespace slutool
