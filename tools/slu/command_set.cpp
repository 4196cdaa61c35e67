// The tool's commands, their arguments and their help; the shell and run
// files, which run them one per line on one open unit.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "commands.h"

namespace slutool {
namespace {

const char kChangeFooter[] =
    "This command changes the unit, so slu opens it with InitSLU, which first\n"
    "initialises every card: loads and power switches off, relays open. In\n"
    "'slu shell' and 'slu run FILE' that happens once, for the first such command.";

const char kStates[] = "1 or 0, on or off, close or open";

const char kBankFooter[] =
    "BANK is a bank of the slot's card, by the library's name: 'slu banks SLOT' lists\n"
    "them (switch, power, aux, abus1-row, ...). ELEMENTS is one element, or a list of\n"
    "elements and ranges A-B with commas between (1,2,5-8): the list goes out in one\n"
    "call with one settle wait, and slu reports the register writes it made. On a\n"
    "dual-load card's switch bank an element is CH.LOAD (2.4) or the code CH*10+LOAD\n"
    "(24), and a range A.X-B.Y is loads X..Y of each channel A..B (2.1-2.4, 1.1-24.4).";

// The help of shell and run and the tool's footer (main.cpp) state the limit.
static_assert(kMaxLineBytes == 64 * 1024, "the help says 64 KiB");

std::string Trim(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// A line without its comment (from # to the end) and its outer blanks.
std::string Command(const std::string& line) { return Trim(line.substr(0, line.find('#'))); }

// What reading a line of a run file or of the shell's input came to.
enum class LineRead { kLine, kEnd, kTooLong, kError };

// The next line of in, without its end, into *line. Reads no more than
// kMaxLineBytes and one byte: a longer line (slu run /dev/zero) is kTooLong
// rather than a line that fills the memory. On kError, *error is the errno.
LineRead ReadLine(std::FILE* in, std::string* line, int* error) {
    line->clear();
    for (;;) {
        errno = 0;
        int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in)) {
                *error = errno;
                return LineRead::kError;
            }
            return line->empty() ? LineRead::kEnd : LineRead::kLine;
        }
        if (c == '\n') return LineRead::kLine;
        if (line->size() == kMaxLineBytes) return LineRead::kTooLong;
        line->push_back(static_cast<char>(c));
    }
}

std::string TooLong() {
    return "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes (" +
           std::to_string(kMaxLineBytes / 1024) + " KiB), the longest line slu takes";
}

std::string ErrorText(int error) {
    return error == 0 ? std::string("a read error") : std::error_code(error, std::generic_category()).message();
}

}  // namespace

CommandSet::CommandSet(CLI::App& app, Session& session, Root root) : m_app(app), m_session(session), m_root(root) {
    // One command a line; none, or a word that is none, is refused in the
    // tool's own words (NotACommand).
    app.require_subcommand(0, 1);
    // The commands are listed as such, each inheriting the group's name.
    app.group("Commands");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    Add(app, "help", "the help of slu, or of COMMAND (help load, help pin show)", [this] { Help(); })
        ->add_option("command", m_args.topic, "a command, and a command of it");
    if (root == Root::kCommandLine) {
        Add(app, "list", "list the attached USB modules", [this] { ListModules(m_session); });
    }
    AddUnitCommands();
    AddCardCommands();
    if (root != Root::kCommandLine) return;
    Add(app, "shell",
        "read commands from standard input, one per line of at most 64 KiB, on one open unit ('help' lists "
        "them, # starts a comment, quit ends)",
        [this] { Shell(m_session); });
    CLI::App* run = Add(app, "run",
                        "run the commands of FILE, one per line of at most 64 KiB, on one open unit, up to the first "
                        "that fails",
                        [this] { RunFile(m_session, m_args.file, m_args.verbose); });
    run->add_option("file", m_args.file, "the file of commands")->required();
    run->add_flag("-v,--verbose", m_args.verbose, "echo each line before running it");
    Add(app, "demo", "a guided tour of the simulated chassis that --sim or SLU_BACKEND gives", [this] { Demo(m_session); });
}

CLI::App* CommandSet::Add(CLI::App& parent, const char* name, const char* help, Handler handler) {
    CLI::App* command = parent.add_subcommand(name, help);
    command->footer("");
    m_handlers.emplace_back(command, std::move(handler));
    return command;
}

CLI::App* CommandSet::AddChange(CLI::App& parent, const char* name, const char* help, Handler handler) {
    CLI::App* command = Add(parent, name, (std::string("* ") + help).c_str(), std::move(handler));
    command->footer(kChangeFooter);
    return command;
}

void CommandSet::AddUnitCommands() {
    CommandArgs& a = m_args;
    Session& s = m_session;
    Add(m_app, "info", "model, slots, DACs, status and what it means, fixture ID, digital input, what the library set",
        [&s] { Info(s); });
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

    Add(m_app, "hw", "the simulated hardware's banks beside the library's read-backs (--sim)",
        [&s] { ShowHardware(s); });
}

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
    const std::string command = name;
    m_handlers.emplace_back(card, [this, card, command] {
        if (m_args.bank.empty()) {
            std::string actions;
            for (const CLI::App* sub : card->get_subcommands({})) actions += ", " + sub->get_name();
            throw UsageError("", command + " needs a bank or an action: BANK ELEMENTS STATE" + actions + " ('" +
                                     (m_root == Root::kCommandLine ? "slu " : "") + "help " + command + "')");
        }
        BankSet(m_session, m_args, command);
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
                                            "route the current sense; show them");
    AddChange(*load, "sense", "route CHANNEL to the current sense (0: none)", [&] { LoadSense(s, a); })
        ->add_option("channel", a.channel, "the channel, 0 for none, as the card takes it")
        ->required();
    Add(*load, "show", "the card's banks and current sense as the library set them", [&] { CardShow(s, a); });

    CLI::App* pin = AddCardCommand("pin", "* a pin matrix card: BANK ELEMENTS STATE closes and opens relays "
                                          "(pin 8 abus1-row 17 close); open all; show them");
    AddChange(*pin, "open-all", "open every relay of the card", [&] { PinOpenAll(s, a); });
    AddChange(*pin, "dac1dac2gnd", "set the DAC1, DAC2 and GND relays", [&] { PinDac1Dac2Gnd(s, a); })
        ->add_option("states", a.states, std::string("three states, DAC1 DAC2 GND: ") + kStates)
        ->required()
        ->expected(3);
    Add(*pin, "show", "the card's banks as the library set them (DAC1, DAC2, GND as the card reads them)",
        [&] { CardShow(s, a); });
}

void CommandSet::Help() {
    CLI::App* at = &m_app;
    std::string path, name = m_app.get_name();
    for (const std::string& word : m_args.topic) {
        path += (path.empty() ? "" : " ") + word;
        name += (name.empty() ? "" : " ") + word;
        CLI::App* next = nullptr;
        for (CLI::App* sub : at->get_subcommands([](CLI::App*) { return true; })) {
            if (sub->get_name() == word) next = sub;
        }
        if (next == nullptr) throw UsageError("command", Refusal("command", path, "not a command; 'help' lists them"));
        at = next;
    }
    // The formatter itself: App::help() would show the help command's own.
    m_session.out() << m_app.get_formatter()->make_help(at, name, CLI::AppFormatMode::Normal);
}

bool CommandSet::Chosen() const { return !m_app.get_subcommands().empty(); }

std::string CommandSet::NotACommand(const std::vector<std::string>& words) const {
    std::string lists = m_root == Root::kCommandLine ? "'slu help' lists them" : "'help' lists them";
    if (words.empty()) return "a command is required: " + lists;
    return Refusal("command", words.front(), "not a command; " + lists);
}

void CommandSet::Run() {
    // The command chosen is the deepest subcommand the parse went into.
    CLI::App* at = &m_app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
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

bool RunLine(Session& s, const std::string& line) {
    CLI::App app{"The commands of the shell and of run files, one per line; # starts a comment.", ""};
    app.allow_windows_style_options(false);
    CommandSet commands(app, s, CommandSet::Root::kLine);
    app.footer("Commands marked * change the unit: the first of them opens it with InitSLU, which initialises every\n"
               "card. quit or exit ends the shell.");
    int before = s.Failures();
    try {
        app.parse(line, false);
        if (commands.Chosen()) {
            commands.Run();
        } else {
            s.Usage(commands.NotACommand(app.remaining()));
        }
    } catch (const CLI::CallForHelp&) {
        s.out() << app.help();
    } catch (const CLI::ExtrasError& e) {
        s.Usage(commands.Chosen() ? std::string(e.what()) : commands.NotACommand(app.remaining()));
    } catch (const CLI::ParseError& e) {
        s.Usage(std::string(e.what()));
    }
    return s.Failures() == before;
}

void Shell(Session& s) {
    bool tty = isatty(STDIN_FILENO) != 0;
    std::string line;
    int error = 0;
    for (int number = 1;; ++number) {
        if (tty) s.out() << "slu> " << std::flush;
        LineRead read = ReadLine(stdin, &line, &error);
        if (read == LineRead::kEnd) break;
        if (read != LineRead::kLine) {
            s.At("stdin", number);
            s.Fail(read == LineRead::kTooLong ? TooLong() + "; the shell stops here"
                                              : "cannot read standard input: " + ErrorText(error));
            break;
        }
        std::string command = Command(line);
        if (command == "quit" || command == "exit") break;
        if (command.empty()) continue;
        s.At("stdin", number);
        RunLine(s, command);
    }
    s.At("", 0);
}

void RunFile(Session& s, const std::string& path, bool verbose) {
    // A directory opens as a file on some systems and then reads as nothing.
    std::error_code status;
    if (std::filesystem::is_directory(path, status)) {
        s.Fail("run: cannot read " + path + ": it is a directory, not a file of commands");
        return;
    }
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        const int error = errno;
        s.Fail("run: cannot open " + path + ": " + ErrorText(error));
        return;
    }
    std::string line;
    int error = 0;
    for (int number = 1;; ++number) {
        LineRead read = ReadLine(file.get(), &line, &error);
        if (read == LineRead::kEnd) break;
        if (read != LineRead::kLine) {
            s.At(path, number);
            if (read == LineRead::kTooLong) {
                s.Fail(TooLong());
            } else {
                s.Fail("cannot read the file further: " + ErrorText(error));
            }
            if (!s.json) s.err() << path << ":" << number << ": stopped here; the lines after it were not run\n";
            break;
        }
        std::string command = Command(line);
        if (command.empty()) continue;
        // The echo stays out of the JSON on standard output.
        if (verbose) (s.json ? s.err() : s.out()) << "> " << command << "\n" << std::flush;
        s.At(path, number);
        if (!RunLine(s, command)) {
            if (!s.json) s.err() << path << ":" << number << ": stopped here; the lines after it were not run\n";
            break;
        }
    }
    s.At("", 0);
}

}  // namespace slutool
